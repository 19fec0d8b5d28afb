#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora {

// The machine's own serial facility with one more device listed first: the pseudo-terminal of
// a virtual RS-485 bus. Opening goes to the real facility, which opens any tty path.
class DemoSerialFacility : public SerialFacility {
public:
    DemoSerialFacility(SerialFacility& inner, std::string first_port);

    bool available() const override;
    std::vector<std::string> list_ports() override;
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override;

private:
    SerialFacility& inner_;
    std::string first_port_;
};

}  // namespace velmora
