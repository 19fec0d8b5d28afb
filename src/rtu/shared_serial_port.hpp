#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/event_queue.hpp"
#include "common/timing.hpp"
#include "rtu/bus.hpp"
#include "rtu/serial_port.hpp"

namespace velmora {

inline constexpr double PORT_OPEN_WAIT_S = 2.0;

// The one serial port that every RTU job shares. Owned by the application object.
class SharedSerialPort {
public:
    SharedSerialPort(SerialFacility& facility, EventQueue& events, SleepFn sleep = sleep_s);

    // Held by a job for the whole of its work on the bus; guards serial_port and the bus.
    std::mutex serial_lock;
    // The held port, or none. Only touched with serial_lock held.
    std::shared_ptr<SerialPort> serial_port;
    // What the bus remembers of each card's late replies; kept across ports and jobs, since a
    // late reply does not care which job sent the request. Only touched with serial_lock held.
    ReplyGuard reply_guard;

    // With serial_lock held: the port open on `port_name` at `rs485_baud_rate`, reused when
    // possible. Posts `status` events. After any failure serial_port is none.
    std::shared_ptr<SerialPort> _open_serial_locked(const std::string& port_name, int rs485_baud_rate);
    // With serial_lock held: closes and forgets the held port, if any.
    void _close_serial_locked();

    SerialFacility& facility() { return facility_; }

private:
    SerialFacility& facility_;
    EventQueue& events_;
    SleepFn sleep_;
};

}  // namespace velmora
