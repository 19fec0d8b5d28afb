#pragma once

#include <stdexcept>
#include <string>

#include "common/errors.hpp"

namespace velmora {

// Marks an error raised because the card answered with a Modbus exception reply, so that the
// per-card results can tell a card that refuses from a card that is silent or garbled. The
// error keeps the kind its operation raises (a runtime error on the bus, ModbusTcpError on
// TCP), so every existing catch sees it exactly as before.
class ExceptionReply {
public:
    virtual ~ExceptionReply() = default;
};

class RtuExceptionReplyError : public std::runtime_error, public ExceptionReply {
public:
    using std::runtime_error::runtime_error;
};

class TcpExceptionReplyError : public ModbusTcpError, public ExceptionReply {
public:
    using ModbusTcpError::ModbusTcpError;
};

}  // namespace velmora
