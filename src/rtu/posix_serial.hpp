#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora {

// The serial facility over termios. Opens any tty path, pseudo-terminals included.
class PosixSerialFacility : public SerialFacility {
public:
    bool available() const override { return true; }
    // /dev/ttyUSB*, /dev/ttyACM* and the ttyS* ports with hardware behind them, sorted as texts.
    std::vector<std::string> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override;
};

}  // namespace velmora
