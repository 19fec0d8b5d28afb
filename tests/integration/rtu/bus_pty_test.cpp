/*
 * Tests the RTU bus calls through PosixSerialFacility on a pseudo-terminal pair, with a PtyPeer on
 * the master side acting as the card. Like a half-duplex adapter, that card first echoes the
 * request and then sends its reply, so every call must look past the echo. Failures are checked by
 * exception type and exact message text. The slave side opens at 9600 in each test, and the tests
 * check the line rate seen on that side.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "common/timing.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "support/error_text.hpp"
#include "support/hex_bytes.hpp"
#include "support/pty_pair.hpp"

namespace velmora {
namespace {

using testing::error_text;
using testing::hex_bytes;
using testing::PtyPair;
using testing::PtyPeer;
using Bytes = std::vector<std::uint8_t>;

class BusOnPty : public ::testing::Test {
protected:
    PtyPair pty;
    // A fresh port is opened at 9600 for every test, before any peer starts.
    std::unique_ptr<SerialPort> port = PosixSerialFacility().open(pty.slave_path(), 9600);
    // Filled on the peer's thread. Tests read it only after resetting the peer.
    Bytes request_seen;

    // A card on the far side: takes one request of `request_size` bytes, sends its echo (as
    // a half-duplex adapter does) and then `reply_data` with its CRC, or nothing when empty.
    std::unique_ptr<PtyPeer> card(std::size_t request_size, Bytes reply_data) {
        // reply_data is captured by value so the thread keeps its own copy after card() returns.
        return std::make_unique<PtyPeer>([this, request_size, reply_data] {
            request_seen = pty.read_master(request_size, 5.0);
            pty.write_master(request_seen);
            if (!reply_data.empty()) pty.write_master(add_crc(reply_data));
        });
    }
};

TEST_F(BusOnPty, WriteIsConfirmedByTheCardsReplyBehindTheEcho) {
    auto peer = card(10, hex_bytes("03 0F 00 00 00 08"));
    // The request is 10 bytes: id 3, function 0x0F, start 0, eight coils, byte count 1, mask 0x81
    // and the CRC.
    write_relay_mask(*port, 3, 0x81);
    peer.reset();
    EXPECT_EQ(request_seen, add_crc(hex_bytes("03 0F 00 00 00 08 01 81")));
}

TEST_F(BusOnPty, ReadReturnsTheBaudCodeTheCardHolds) {
    auto peer = card(8, hex_bytes("1F 03 02 00 06"));
    // Unit 31 is 0x1F. A byte count of 2 carries the single register's value, 6.
    EXPECT_EQ(read_holding_register(*port, 31, BAUD_RATE_REGISTER), 6);
    peer.reset();
    EXPECT_EQ(byte_dump(request_seen), "1F 03 00 08 00 01 06 76");
}

TEST_F(BusOnPty, BroadcastIsSentWithoutWaitingForAReplyAndKeepsTheRate) {
    // Nothing is read back for a broadcast, and the port rate stays at 9600 afterwards.
    broadcast_baud_change(*port, 115200);
    EXPECT_EQ(byte_dump(pty.read_master(8, 5.0)), "00 06 00 08 00 07 48 1B");
    EXPECT_EQ(pty.slave_line_rate(), 9600);
}

TEST_F(BusOnPty, CardRefusalsAndOddRepliesFailWithTheirTexts) {
    struct Row {
        const char* name;
        std::size_t request_size;
        Bytes reply_data;
        std::function<void(SerialPort&)> operation;
        std::string expected;
    };
    // FC03 failures name the card's id, while FC15 failures do not. Replies whose counts disagree
    // with the request (4 bytes for one register, 7 coils for eight) are quoted whole, CRC
    // included.
    const Row rows[] = {
        {"FC03 exception 2 from id 5", 8, hex_bytes("05 83 02"),
         [](SerialPort& p) { read_holding_register(p, 5, BAUD_RATE_REGISTER); }, "ID 5: excepcion Modbus 0x02"},
        {"FC03 byte count 4", 8, hex_bytes("01 03 04 00 03 00 00"),
         [](SerialPort& p) { read_holding_register(p, 1, BAUD_RATE_REGISTER); },
         "ID 1: respuesta FC03 inesperada: " + byte_dump(add_crc(hex_bytes("01 03 04 00 03 00 00")))},
        {"FC15 exception 4", 10, hex_bytes("01 8F 04"), [](SerialPort& p) { write_relay_mask(p, 1, 0x01); },
         "Excepcion Modbus 0x04"},
        {"FC15 coil count 7", 10, hex_bytes("01 0F 00 00 00 07"), [](SerialPort& p) { write_relay_mask(p, 1, 0x01); },
         "Respuesta FC15 inesperada: " + byte_dump(add_crc(hex_bytes("01 0F 00 00 00 07")))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto peer = card(row.request_size, row.reply_data);
        EXPECT_EQ(error_text<std::runtime_error>([&] { row.operation(*port); }), row.expected);
    }
}

TEST_F(BusOnPty, SilentCardTimesOutWithTheEchoInTheDump) {
    // A silent card still echoes, so the timeout text quotes the request itself. The call lasts at
    // least RESPONSE_TIMEOUT_S.
    auto peer = card(8, {});
    const double start = monotonic_s();
    EXPECT_EQ(error_text<TimeoutError>([&] { read_holding_register(*port, 1, BAUD_RATE_REGISTER); }),
              "Timeout sin respuesta FC03 valida del ID 1. Bytes recibidos: 01 03 00 08 00 01 05 C8");
    EXPECT_GE(monotonic_s() - start, RESPONSE_TIMEOUT_S);
}

TEST_F(BusOnPty, UnsupportedRateReachesNothing) {
    // Both calls reject 300 before anything is written or the rate changes.
    EXPECT_EQ(error_text<ValueError>([&] { set_serial_baud(*port, 300); }), "Baud rate RS485 no admitido: 300");
    EXPECT_EQ(error_text<ValueError>([&] { broadcast_baud_change(*port, 300); }), "Baud rate RS485 no admitido: 300");
    EXPECT_EQ(pty.master_waiting(), 0U);
    EXPECT_EQ(pty.slave_line_rate(), 9600);
    EXPECT_EQ(port->baudrate(), 9600);
}

TEST_F(BusOnPty, RateSwitchIsSeenOnTheLineAndDiscardsWhatArrivedBefore) {
    // Three stray bytes wait in the input. The switch calls the sleeper once with
    // BAUD_SWITCH_WAIT_S and leaves nothing to read.
    pty.write_master(hex_bytes("AA BB CC"));
    ASSERT_TRUE(testing::wait_until([&] { return port->in_waiting() == 3; }, 5.0));
    std::vector<double> sleeps;
    set_serial_baud(*port, 57600, [&](double s) { sleeps.push_back(s); });
    EXPECT_EQ(pty.slave_line_rate(), 57600);
    EXPECT_EQ(sleeps, std::vector<double>{BAUD_SWITCH_WAIT_S});
    EXPECT_EQ(port->in_waiting(), 0U);
}

}  // namespace
}  // namespace velmora
