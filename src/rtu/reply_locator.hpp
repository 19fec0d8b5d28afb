#pragma once

#include <cstdint>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora {

inline constexpr std::size_t FC03_SCAN_WINDOW = 64;
inline constexpr std::size_t FC15_SCAN_WINDOW = 32;
inline constexpr std::size_t LOCATOR_BUFFER_CAP = 512;
inline constexpr std::size_t LOCATOR_BUFFER_KEEP = 64;

// Finds the addressed card's reply among echoed and stray bytes; returns the frame with its
// CRC. TimeoutError when none was located before `timeout_s`.
std::vector<std::uint8_t> read_holding_register_response(SerialPort& port, int slave_id, double timeout_s);
std::vector<std::uint8_t> read_fc15_response(SerialPort& port, int slave_id, double timeout_s);

}  // namespace velmora
