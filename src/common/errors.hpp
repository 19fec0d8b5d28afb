#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// The fixed set of failure kinds. Each carries only its message; the jobs decide by kind
// what is retried, counted or fatal. A Modbus exception reply is a runtime error of the
// operation that got it, never a transport failure.

// No valid reply before the deadline.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by the serial-port facility: device missing or busy, adapter unplugged,
// a write that did not finish within its time-out.
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The serial device itself has gone (adapter unplugged, pseudo-terminal hung up): the port
// is closed and cannot come back; only opening the device again can.
class SerialDisconnectedError : public SerialError {
public:
    using SerialError::SerialError;
};

// A socket failure, carrying the platform's own text (resolver, refused, time-out...).
class OsError : public std::runtime_error {
public:
    explicit OsError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A value outside what the operation supports (an unsupported baud rate).
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Every failed check of a Modbus TCP reply, or a connection that is closed.
class ModbusTcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
