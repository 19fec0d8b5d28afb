/*
 * Lists the serial ports worth offering on a POSIX system and opens them through PosixSerialPort.
 * USB and ACM adapters are listed by name alone, while ttyS ports are kept only when sysfs shows a
 * UART behind them. Both roots come from the constructor.
 */
#include "rtu/posix_serial.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "rtu/posix_serial_port.hpp"
#include "rtu/system_serial.hpp"

namespace velmora {

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The kernel creates every ttyS the 8250 driver could have, most with no UART behind them.
// A real one has a device link and a port type other than 0 (PORT_UNKNOWN).
bool has_uart(const std::filesystem::path& sys_tty_dir, const std::string& name) {
    std::error_code ec;
    // The error_code overload makes an unreadable sysfs entry count as no UART instead of
    // throwing.
    if (!std::filesystem::exists(sys_tty_dir / name / "device", ec)) return false;
    std::ifstream type_file(sys_tty_dir / name / "type");
    int type = 0;
    // A missing or non-numeric type file also counts as no UART.
    if (!(type_file >> type)) return false;
    return type != 0;
}

}  // namespace

PosixSerialFacility::PosixSerialFacility(std::filesystem::path dev_dir, std::filesystem::path sys_tty_dir)
    : dev_dir_(std::move(dev_dir)), sys_tty_dir_(std::move(sys_tty_dir)) {}

std::vector<std::string> PosixSerialFacility::list_ports() {
    std::vector<std::string> ports;
    std::error_code ec;
    // The error_code form ends the scan at the first error, so a missing /dev yields an empty list
    // rather than an exception.
    for (std::filesystem::directory_iterator it(dev_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (starts_with(name, "ttyUSB") || starts_with(name, "ttyACM") ||
            (starts_with(name, "ttyS") && has_uart(sys_tty_dir_, name)))
            ports.push_back((dev_dir_ / name).string());
    }
    // Sorted as strings: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::unique_ptr<SerialPort> PosixSerialFacility::open(const std::string& device, int baud_rate) {
    return PosixSerialPort::open(device, baud_rate);
}

std::unique_ptr<SerialFacility> make_system_serial_facility() { return std::make_unique<PosixSerialFacility>(); }

}  // namespace velmora
