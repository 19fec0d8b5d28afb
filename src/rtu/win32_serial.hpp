#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora {

// The serial facility over the Win32 communications API: ports are COM names ("COM3",
// "COM10"), opened as \\.\COMn so that every number works.
class Win32SerialFacility : public SerialFacility {
public:
    static constexpr const char* SERIAL_COMM_KEY = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

    // `registry_key` is where the ports are listed: the system's own list by default, another
    // key (under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) to check the listing against a
    // made-up one.
    explicit Win32SerialFacility(std::string registry_key = SERIAL_COMM_KEY);

    bool available() const override { return true; }
    // The port names the key's values hold, sorted as texts like the Linux list ("COM10"
    // before "COM3"); none when the key does not exist (a machine without serial ports).
    std::vector<std::string> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override;

private:
    std::string registry_key_;
};

}  // namespace velmora
