#pragma once

#include <memory>

#include "rtu/serial_port.hpp"

namespace velmora {

// The serial facility of the platform the program was built for: termios on Linux, the
// Win32 communications API on Windows. Each is defined beside its own facility.
std::unique_ptr<SerialFacility> make_system_serial_facility();

}  // namespace velmora
