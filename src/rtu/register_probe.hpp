#pragma once

#include <optional>

#include "rtu/serial_port.hpp"

namespace velmora {

// What a card answered to a read of one holding register: its value, or the exception code
// of an exception reply. An exception reply still proves that a card with that id listens.
struct RegisterReply {
    bool exception = false;
    int value = 0;  // the register (0..65535), or the exception code when `exception`
    bool operator==(const RegisterReply&) const = default;
};

// The FC03 read of one register with a deadline of the caller's choice, for looking for
// cards: no valid reply before `timeout_s` is an answer too (nothing), not an error.
// Raises a runtime error for a reply of the wrong shape, and passes on serial-port errors.
// The caller holds serial_lock.
std::optional<RegisterReply> probe_holding_register(SerialPort& port, int slave_id, int register_address,
                                                    double timeout_s);

}  // namespace velmora
