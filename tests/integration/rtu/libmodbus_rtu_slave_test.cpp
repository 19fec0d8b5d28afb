#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/errors.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "support/pty_pair.hpp"

namespace velmora {
namespace {

using testing::PtyPair;

constexpr int CARD_ID = 5;

// libmodbus as an independent RTU slave on the far end of the line: our termios port opens
// the pseudo-terminal's slave path, libmodbus serves the master descriptor. The master of a
// pty has no path that could be opened again, so libmodbus gets the descriptor through
// modbus_set_socket instead of modbus_connect; its RTU framing, CRC check, address filter and
// broadcast handling are then exactly those of a serial slave. Every byte it accepts or sends
// went through our frames.
class LibmodbusRtuSlave {
public:
    explicit LibmodbusRtuSlave(int fd) : ctx_(modbus_new_rtu("/dev/null", 9600, 'E', 8, 1)) {
        if (ctx_ == nullptr) return;
        mapping_ = modbus_mapping_new(RELAY_COUNT, 0, 16, 0);
        modbus_set_slave(ctx_, CARD_ID);
        modbus_set_socket(ctx_, fd);
        // Wake up regularly so that the serving thread sees the end of the test.
        modbus_set_indication_timeout(ctx_, 0, 50000);
        mapping_->tab_registers[BAUD_RATE_REGISTER] = 3;  // the card runs at 9600
        thread_ = std::thread([this] { serve(); });
    }
    ~LibmodbusRtuSlave() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (mapping_ != nullptr) modbus_mapping_free(mapping_);
        // modbus_close would close the pty master, which belongs to the PtyPair.
        if (ctx_ != nullptr) modbus_free(ctx_);
    }
    LibmodbusRtuSlave(const LibmodbusRtuSlave&) = delete;
    LibmodbusRtuSlave& operator=(const LibmodbusRtuSlave&) = delete;

    bool ready() const { return ctx_ != nullptr && mapping_ != nullptr; }

    unsigned coils() {
        std::lock_guard lock(mutex_);
        unsigned mask = 0;
        for (int n = 0; n < RELAY_COUNT; ++n)
            if (mapping_->tab_bits[n]) mask |= 1U << n;
        return mask;
    }
    std::uint16_t baud_code_register() {
        std::lock_guard lock(mutex_);
        return mapping_->tab_registers[BAUD_RATE_REGISTER];
    }
    int rejected() const { return rejected_; }

private:
    void serve() {
        std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            const int length = modbus_receive(ctx_, request);
            if (length > 0) {
                std::lock_guard lock(mutex_);
                modbus_reply(ctx_, request, length, mapping_);
            } else if (length < 0 && errno != ETIMEDOUT) {
                // A bad CRC or a malformed frame: what a real slave would silently drop.
                ++rejected_;
            }
        }
    }

    modbus_t* ctx_;
    modbus_mapping_t* mapping_ = nullptr;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rejected_{0};
    std::thread thread_;
};

class LibmodbusRtuSlaveTest : public ::testing::Test {
protected:
    PtyPair pty;
    std::unique_ptr<SerialPort> port = PosixSerialFacility().open(pty.slave_path(), 9600);
    LibmodbusRtuSlave slave{pty.master_fd()};
};

TEST_F(LibmodbusRtuSlaveTest, RelayMasksWrittenByUsAreTheCoilsLibmodbusHolds) {
    ASSERT_TRUE(slave.ready());
    for (unsigned mask : {0x01U, 0x80U, 0xA5U, 0x00U, 0x1FFU}) {
        write_relay_mask(*port, CARD_ID, mask);
        EXPECT_EQ(slave.coils(), mask & 0xFFU) << "mask " << mask;
    }
    EXPECT_EQ(slave.rejected(), 0);
}

TEST_F(LibmodbusRtuSlaveTest, HoldingRegisterReadAndBroadcastBaudCodeAreUnderstood) {
    ASSERT_TRUE(slave.ready());
    EXPECT_EQ(read_holding_register(*port, CARD_ID, BAUD_RATE_REGISTER), 3);
    // The broadcast gets no reply; the read that follows is served after it, so it sees the
    // code that the broadcast stored.
    broadcast_baud_change(*port, 19200);
    EXPECT_EQ(read_holding_register(*port, CARD_ID, BAUD_RATE_REGISTER), 4);
    EXPECT_EQ(slave.baud_code_register(), 4);
    EXPECT_EQ(slave.rejected(), 0);
}

TEST_F(LibmodbusRtuSlaveTest, LibmodbusExceptionAndSilenceReachUsAsTheirErrors) {
    ASSERT_TRUE(slave.ready());
    // Register 200 lies outside libmodbus's mapping: illegal data address, code 2.
    try {
        read_holding_register(*port, CARD_ID, 200);
        FAIL() << "no exception reply";
    } catch (const std::runtime_error& exc) {
        EXPECT_STREQ(exc.what(), "ID 5: excepcion Modbus 0x02");
    }
    // Another slave id: libmodbus keeps quiet, as a card that is not addressed must.
    try {
        write_relay_mask(*port, CARD_ID + 1, 0x01);
        FAIL() << "a reply came from a card that was not addressed";
    } catch (const TimeoutError& exc) {
        EXPECT_STREQ(exc.what(), "Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
    }
    EXPECT_EQ(slave.coils(), 0U);
}

}  // namespace
}  // namespace velmora
