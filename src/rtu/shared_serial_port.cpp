#include "rtu/shared_serial_port.hpp"

#include <utility>

#include "rtu/bus.hpp"

namespace velmora {

SharedSerialPort::SharedSerialPort(SerialFacility& facility, EventQueue& events, SleepFn sleep)
    : facility_(facility), events_(events), sleep_(std::move(sleep)) {}

std::shared_ptr<SerialPort> SharedSerialPort::_open_serial_locked(const std::string& port_name, int rs485_baud_rate) {
    const std::string connected = "Conectado a " + port_name + "; RS485 " + std::to_string(rs485_baud_rate) + " 8E1";
    if (serial_port) {
        if (serial_port->is_open() && serial_port->name() == port_name) {
            try {
                set_serial_baud(*serial_port, rs485_baud_rate, sleep_);
            } catch (...) {
                // A port that cannot even switch its rate (typically an unplugged adapter)
                // is dropped, so that the next job opens the device afresh.
                _close_serial_locked();
                throw;
            }
            events_.post(ev::Status{connected});
            return serial_port;
        }
        _close_serial_locked();
    }

    events_.post(ev::Status{"Abriendo " + port_name + " a " + std::to_string(rs485_baud_rate) + " baudios, 8E1..."});
    std::shared_ptr<SerialPort> port = facility_.open(port_name, rs485_baud_rate);
    // The updated Mega resets when its port is opened; its firmware needs this long to boot
    // before it passes bytes to the bus. A plain adapter loses nothing by it.
    sleep_(PORT_OPEN_WAIT_S);
    try {
        port->reset_input_buffer();
        port->reset_output_buffer();
    } catch (...) {
        try {
            port->close();
        } catch (...) {
            // The first failure is the one the job reports.
        }
        throw;
    }
    serial_port = port;
    events_.post(ev::Status{connected});
    return serial_port;
}

void SharedSerialPort::_close_serial_locked() {
    if (!serial_port) return;
    // Forget the port before closing it: it is gone for the next job even when close fails.
    std::shared_ptr<SerialPort> port = std::move(serial_port);
    port->close();
}

}  // namespace velmora
