/*
 * Tests the RTU bus operations over a ScriptedPort that journals each port call, records the
 * frames written and hands back queued chunks of input. answer_with scripts a port that echoes
 * each request and then sends a CRC-framed reply. The tests cover changing the local baud rate,
 * refusing unsupported rates before any port call, and the order of port calls around a request.
 * They also cover decoding an FC03 register value, the error text for exception and unexpected
 * replies, and serial errors passing through unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "support/error_text.hpp"
#include "support/hex_bytes.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

using testing::error_text;
using testing::hex_bytes;
using testing::ScriptedPort;
using Chunks = std::deque<std::vector<std::uint8_t>>;
using Journal = std::vector<std::string>;

// A bus that echoes each request and then answers with `reply` (data bytes; the CRC is added).
void answer_with(ScriptedPort& port, const std::vector<std::uint8_t>& reply_data) {
    // The CRC is added once when the handler is built; each write then queues two chunks, the
    // request itself followed by the reply.
    port.on_write = [reply = add_crc(reply_data)](const std::vector<std::uint8_t>& request) {
        return Chunks{request, reply};
    };
}

TEST(RtuBus, RateSwitchDiscardsBuffersAroundTheChangeAndWaitsOnlyWhenItChanges) {
    std::vector<double> sleeps;
    const SleepFn record = [&](double s) { sleeps.push_back(s); };
    ScriptedPort port("/dev/ttyFAKE0", 9600);

    // 9600 to 19200: both buffers are reset before and after the change, followed by a single
    // 0.075 s sleep.
    set_serial_baud(port, 19200, record);
    EXPECT_EQ(port.journal,
              (Journal{"reset_input", "reset_output", "set_baudrate 19200", "reset_input", "reset_output"}));
    EXPECT_EQ(sleeps, std::vector<double>{0.075});
    EXPECT_EQ(port.baudrate(), 19200);

    port.journal.clear();
    // Same rate again: the resets still run, but there is no set_baudrate and no sleep, and
    // nothing is written.
    set_serial_baud(port, 19200, record);
    EXPECT_EQ(port.journal, (Journal{"reset_input", "reset_output", "reset_input", "reset_output"}));
    EXPECT_EQ(sleeps.size(), 1U);
    EXPECT_TRUE(port.written.empty());
}

TEST(RtuBus, UnsupportedRateIsRefusedBeforeThePortIsTouched) {
    bool slept = false;
    // 300 and 14400 are rates absent from the supported table and 0 is no rate; each must throw
    // ValueError naming the rate, from both calls.
    for (int rate : {300, 0, 14400}) {
        ScriptedPort port;
        EXPECT_EQ(error_text<ValueError>([&] { set_serial_baud(port, rate, [&](double) { slept = true; }); }),
                  "Baud rate RS485 no admitido: " + std::to_string(rate));
        EXPECT_EQ(error_text<ValueError>([&] { broadcast_baud_change(port, rate); }),
                  "Baud rate RS485 no admitido: " + std::to_string(rate));
        // An empty journal shows the rate is checked before any reset, and the port stays at its
        // initial 9600.
        EXPECT_TRUE(port.journal.empty()) << rate;
        EXPECT_EQ(port.baudrate(), 9600);
    }
    EXPECT_FALSE(slept);
}

TEST(RtuBus, RequestsAreSentOnACleanInputAndDrainedBeforeTheReplyWait) {
    ScriptedPort port;
    // This chunk is queued ahead of the echo and reply; the read still returns 7, with reset_input
    // the first call in the journal.
    port.chunks.push_back(hex_bytes("01 0F 00 00 00 08 54 0D"));  // stale bytes from an earlier exchange
    answer_with(port, {0x01, 0x03, 0x02, 0x00, 0x07});
    EXPECT_EQ(read_holding_register(port, 1, BAUD_RATE_REGISTER), 7);
    ASSERT_GE(port.journal.size(), 4U);
    // Input reset, write, drain until sent, then the first poll for input.
    EXPECT_EQ((Journal(port.journal.begin(), port.journal.begin() + 4)),
              (Journal{"reset_input", "write", "drain", "in_waiting"}));

    ScriptedPort broadcast_port;
    broadcast_baud_change(broadcast_port, 9600);
    // A broadcast gets no reply, so the calls stop after drain with no polling.
    EXPECT_EQ(broadcast_port.journal, (Journal{"reset_input", "write", "drain"}));
    EXPECT_EQ(broadcast_port.baudrate(), 9600);  // the caller switches the rate afterwards
}

TEST(RtuBus, ReadReturnsTheBigEndianRegisterValue) {
    for (unsigned value : {0x0000U, 0x0001U, 0x0100U, 0x1234U, 0xFFFFU}) {
        ScriptedPort port;
        // The two data bytes carry the value high byte first, so 0x1234 goes out as 12 then 34.
        answer_with(port, {0x05, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
        EXPECT_EQ(read_holding_register(port, 5, 0x0102), value);
        // Id 5, function 3, register 0x0102 and count 1, each big-endian, then the CRC.
        EXPECT_EQ(port.written.front(), add_crc(hex_bytes("05 03 01 02 00 01")));
    }
}

struct ReplyCase {
    const char* name;
    std::function<void(SerialPort&)> operation;
    std::vector<std::uint8_t> reply_data;
    std::string expected;
};

TEST(RtuBus, CardRepliesThatAreNotAConfirmationFailWithTheirText) {
    const auto read_id = [](int id) {
        // Returns an operation bound to its own slave id, so each case reads from a different
        // card.
        return [id](SerialPort& p) { read_holding_register(p, id, BAUD_RATE_REGISTER); };
    };
    const auto write_id1 = [](SerialPort& p) { write_relay_mask(p, 1, 0x01); };
    // FC03 errors start with the slave id and FC15 errors do not; exception replies set the high
    // bit of the function code (0x83, 0x8F), and the exception code is printed as two hex digits.
    const ReplyCase cases[] = {
        {"FC03 exception 2 from id 5", read_id(5), hex_bytes("05 83 02"), "ID 5: excepcion Modbus 0x02"},
        {"FC03 exception 0xAB from id 31", read_id(31), hex_bytes("1F 83 AB"), "ID 31: excepcion Modbus 0xAB"},
        {"FC03 byte count 4", read_id(1), hex_bytes("01 03 04 00 03 00 00"), "ID 1: respuesta FC03 inesperada: {dump}"},
        {"FC03 byte count 0", read_id(1), hex_bytes("01 03 00"), "ID 1: respuesta FC03 inesperada: {dump}"},
        {"FC15 exception 4", write_id1, hex_bytes("01 8F 04"), "Excepcion Modbus 0x04"},
        {"FC15 coil count 7", write_id1, hex_bytes("01 0F 00 00 00 07"), "Respuesta FC15 inesperada: {dump}"},
        {"FC15 start address 1", write_id1, hex_bytes("01 0F 00 01 00 08"), "Respuesta FC15 inesperada: {dump}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort port;
        answer_with(port, c.reply_data);
        // {dump}: the whole frame as it arrived, CRC included.
        std::string expected = c.expected;
        // 6 is the length of the placeholder "{dump}" being replaced.
        if (auto at = expected.find("{dump}"); at != std::string::npos)
            expected.replace(at, 6, byte_dump(add_crc(c.reply_data)));
        EXPECT_EQ(error_text<std::runtime_error>([&] { c.operation(port); }), expected);
        // The reply was taken on the turn it arrived: no further polling for another one.
        EXPECT_EQ(std::count(port.journal.begin(), port.journal.end(), "in_waiting"), 2);
    }
}

// The FC15 reply repeats start address 0 and coil count 8 but not the coil values, so one reply
// serves every mask.
TEST(RtuBus, OneFc15ReplyConfirmsAnyMask) {
    for (unsigned mask : {0x00U, 0xFFU, 0x5AU}) {
        ScriptedPort port;
        answer_with(port, hex_bytes("07 0F 00 00 00 08"));
        EXPECT_NO_THROW(write_relay_mask(port, 7, mask));
    }
}

TEST(RtuBus, SerialErrorsPassUnchanged) {
    // fail_on makes the scripted port throw SerialError at the named call; write_relay_mask must
    // let it through with its text unchanged.
    for (const char* failing : {"reset_input", "write", "drain", "in_waiting", "read"}) {
        SCOPED_TRACE(failing);
        ScriptedPort port;
        answer_with(port, hex_bytes("01 0F 00 00 00 08"));
        port.fail_on = failing;
        EXPECT_EQ(error_text<SerialError>([&] { write_relay_mask(port, 1, 0x01); }),
                  std::string("fallo simulado en ") + failing);
    }
}

}  // namespace
}  // namespace velmora
