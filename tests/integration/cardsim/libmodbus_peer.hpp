#pragma once

#include <modbus.h>

#include <string>

namespace velmora::test {

// libmodbus, the independent Modbus implementation that checks the virtual cards.
class LibmodbusRtu {
public:
    // Parity 'N' rather than the bus's 'E': the kernel drops PARENB on a pseudo-terminal, and
    // tcsetattr then reports EINVAL when parity is all that differs from the current settings (a
    // second connect at the same rate), which libmodbus treats as a failed connect. A pty has no
    // parity bit on its "wire", so the bytes exchanged are the same either way.
    LibmodbusRtu(const std::string& path, int rate) : ctx_(modbus_new_rtu(path.c_str(), rate, 'N', 8, 1)) {
        if (ctx_ && modbus_connect(ctx_) != 0) {
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
        if (ctx_) modbus_set_response_timeout(ctx_, 0, 500000);
    }
    ~LibmodbusRtu() {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    LibmodbusRtu(const LibmodbusRtu&) = delete;
    LibmodbusRtu& operator=(const LibmodbusRtu&) = delete;
    modbus_t* get() const { return ctx_; }
    modbus_t* slave(int id) const {
        modbus_set_slave(ctx_, id);
        return ctx_;
    }

private:
    modbus_t* ctx_;
};

class LibmodbusTcp {
public:
    LibmodbusTcp(int port, int unit) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        if (ctx_ && modbus_connect(ctx_) != 0) {
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
        if (ctx_) {
            modbus_set_slave(ctx_, unit);
            modbus_set_response_timeout(ctx_, 0, 500000);
        }
    }
    ~LibmodbusTcp() {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    LibmodbusTcp(const LibmodbusTcp&) = delete;
    LibmodbusTcp& operator=(const LibmodbusTcp&) = delete;
    modbus_t* get() const { return ctx_; }

private:
    modbus_t* ctx_;
};

}  // namespace velmora::test
