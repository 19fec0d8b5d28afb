#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/modbus.hpp"

namespace velmora {

// The eight supported bus rates in bit/s; a rate's position is the baud code a card keeps
// in holding register 8.
inline constexpr std::array<int, 8> RS485_BAUD_RATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int BAUD_RATE_REGISTER = 8;

// One character on the wire at 8E1: start bit, 8 data bits, parity, stop bit.
inline constexpr double rtu_char_time_s(int baud_rate) { return 11.0 / baud_rate; }
// The silence between frames: 3.5 characters, fixed at 1.75 ms above 19200 baud, where 3.5
// characters would be too short for the cards' timers to tell apart.
inline constexpr double rtu_frame_gap_s(int baud_rate) {
    return baud_rate > 19200 ? 0.00175 : 3.5 * rtu_char_time_s(baud_rate);
}

// RS485_BAUD_CODE: rate -> code. A rate is supported exactly when it has a code.
const std::map<int, int>& rs485_baud_code_map();
std::optional<int> RS485_BAUD_CODE(int baud_rate);
// The code of a supported rate; a ValueError "Baud rate RS485 no admitido: <rate>" otherwise.
int rs485_baud_code_or_throw(int baud_rate);

// RELAY_COUNT and the function codes (FC_READ_HOLDING, FC_WRITE_SINGLE_REGISTER,
// FC_WRITE_MULTIPLE_COILS, EXCEPTION_BIT) are in common/modbus.hpp.

// CRC-16/MODBUS: register 0xFFFF, reflected polynomial 0xA001, no final XOR.
std::uint16_t modbus_crc(std::span<const std::uint8_t> data);

// `data` followed by its CRC, low byte first (the one little-endian field of an RTU frame).
std::vector<std::uint8_t> add_crc(std::span<const std::uint8_t> data);

// Whether the last two bytes of `frame` are the CRC of the bytes before them.
bool crc_ok(std::span<const std::uint8_t> frame);

}  // namespace velmora
