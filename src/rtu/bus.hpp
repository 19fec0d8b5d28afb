#pragma once

#include <cstdint>

#include "common/timing.hpp"
#include "rtu/serial_port.hpp"

namespace velmora {

inline constexpr double RESPONSE_TIMEOUT_S = 0.75;
inline constexpr double BAUD_SWITCH_WAIT_S = 0.075;

// The bus operations. Each takes the open port; the caller holds serial_lock.
void set_serial_baud(SerialPort& port, int baud_rate, const SleepFn& sleep = sleep_s);
std::uint16_t read_holding_register(SerialPort& port, int slave_id, int register_address);
void broadcast_baud_change(SerialPort& port, int baud_rate);
void write_relay_mask(SerialPort& port, int slave_id, unsigned mask);

}  // namespace velmora
