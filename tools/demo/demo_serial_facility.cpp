/*
 * Wraps another serial facility and lists the virtual bus's port first, passing availability and
 * opening straight through. list_ports skips any name already listed, so the bus port never
 * appears twice.
 */
#include "demo/demo_serial_facility.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

DemoSerialFacility::DemoSerialFacility(SerialFacility& inner, std::string first_port)
    : inner_(inner), first_port_(std::move(first_port)) {}

bool DemoSerialFacility::available() const { return inner_.available(); }

std::vector<std::string> DemoSerialFacility::list_ports() {
    std::vector<std::string> ports{first_port_};
    for (std::string& name : inner_.list_ports())
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(std::move(name));
    return ports;
}

std::unique_ptr<SerialPort> DemoSerialFacility::open(const std::string& device, int baud_rate) {
    return inner_.open(device, baud_rate);
}

}  // namespace velmora
