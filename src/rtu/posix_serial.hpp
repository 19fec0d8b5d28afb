#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora {

// The serial facility over termios. Opens any tty path, pseudo-terminals included.
class PosixSerialFacility : public SerialFacility {
public:
    // The roots are parameters so that the listing can be checked against a made-up tree.
    PosixSerialFacility(std::filesystem::path dev_dir = "/dev", std::filesystem::path sys_tty_dir = "/sys/class/tty");

    bool available() const override { return true; }
    // /dev/ttyUSB*, /dev/ttyACM* and the ttyS* ports with hardware behind them, sorted as texts.
    std::vector<std::string> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override;

private:
    std::filesystem::path dev_dir_;
    std::filesystem::path sys_tty_dir_;
};

}  // namespace velmora
