/*
 * Tests how CapturingSerialPort logs RTU traffic into a TrafficLog. Each test builds a Rig that
 * wraps a ScriptedPort, then runs write_relay_mask or broadcast_baud_change through the capturing
 * port. The ScriptedPort's on_write gives the chunks the bus returns after a write, and chunks
 * holds what is waiting at the next input reset. The log is then compared as lines of direction,
 * mark and byte dump. Cases cover how received bytes are cut into echo, reply, other-card, bad-CRC
 * and discarded entries, what arrives for an unanswered request, long noise, capture switched off,
 * and the wrapping facility.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "rtu/bus.hpp"
#include "rtu/capturing_serial_port.hpp"
#include "rtu/frames.hpp"
#include "support/hex_bytes.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;
using testing::ScriptedPort;
using Chunks = std::deque<std::vector<std::uint8_t>>;

// crc parses a dump and appends its CRC; cat joins frames in the given order to make a single
// chunk.
std::vector<std::uint8_t> crc(const std::string& dump) { return add_crc(hex_bytes(dump)); }
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A capturing port over a scripted one; `entries()` lists what the capture logged as
// "TX|RX mark: dump".
struct Rig {
    // Declared before port, so the log is built before, and destroyed after, the port that is
    // given it.
    TrafficLog log;
    // A non-owning view of the scripted bus, used to script it and read its journal. It stays
    // valid as long as port, which owns the bus, is alive.
    ScriptedPort* bus = nullptr;
    std::unique_ptr<CapturingSerialPort> port;

    Rig() {
        auto scripted = std::make_unique<ScriptedPort>();
        // The pointer must be taken before the move below, which leaves scripted empty.
        bus = scripted.get();
        port = std::make_unique<CapturingSerialPort>(std::move(scripted), log);
    }

    std::vector<TrafficEntry> raw() const {
        std::vector<TrafficEntry> out;
        // Reading after sequence 0 returns everything the RTU ring still holds.
        log.take_since(TrafficChannel::Rtu, 0, out);
        return out;
    }

    std::vector<std::string> entries() const {
        // Indexed by the TrafficMark's integer value, so the labels must stay in the same order as
        // the enum.
        static const char* marks[] = {"request", "reply", "echo", "other", "badcrc", "discarded"};
        std::vector<std::string> out;
        for (const TrafficEntry& e : raw()) {
            out.push_back(std::string(e.direction == TrafficDirection::Tx ? "TX " : "RX ") +
                          marks[static_cast<int>(e.mark)] + ": " + byte_dump(e.data()));
        }
        return out;
    }
};

const std::vector<std::uint8_t> REQUEST_3_04 = crc("03 0F 00 00 00 08 01 04");
const std::vector<std::uint8_t> REPLY_3 = crc("03 0F 00 00 00 08");
const std::vector<std::uint8_t> FRAME_OF_4 = crc("04 0F 00 00 00 08");
const std::vector<std::uint8_t> REPLY_3_BAD_CRC = hex_bytes("03 0F 00 00 00 08 00 00");

std::string d(const std::vector<std::uint8_t>& bytes) { return byte_dump(bytes); }

struct SplitCase {
    const char* name;
    Chunks after_write;  // what the bus delivers, one chunk per locator turn
    Chunks before_next;  // what is waiting when the next request resets the input
    std::vector<std::string> expected;
};

// An FC15 write to card 3, mask 0x04, and the next request's input reset.
TEST(RtuTrafficCapture, ReceivedBytesAreCutAsTheLocatorSeesThem) {
    // The expected lines are built with the same byte_dump as entries(), so only the cutting and
    // the marks are compared.
    const std::string tx = "TX request: " + d(REQUEST_3_04);
    const std::string reply = "RX reply: " + d(REPLY_3);
    const std::string echo = "RX echo: " + d(REQUEST_3_04);
    const std::vector<SplitCase> cases = {
        {"echo_then_reply_in_one_read", {cat({REQUEST_3_04, REPLY_3})}, {}, {tx, echo, reply}},
        {"echo_and_reply_byte_by_byte",
         [] {
             Chunks c;
             for (std::uint8_t b : cat({REQUEST_3_04, REPLY_3})) c.push_back({b});
             return c;
         }(),
         {},
         {tx, echo, reply}},
        {"noise_other_card_bad_crc_then_reply_and_trailing_byte",
         {hex_bytes("55 AA"), cat({FRAME_OF_4, REPLY_3_BAD_CRC}), cat({REPLY_3, hex_bytes("FF")})},
         {},
         {tx, "RX discarded: 55 AA", "RX other: " + d(FRAME_OF_4), "RX badcrc: " + d(REPLY_3_BAD_CRC), reply,
          "RX discarded: FF"}},
        {"second_copy_of_the_reply_shows_at_the_next_request",
         {REPLY_3},
         {REPLY_3},
         {tx, reply, "RX discarded: " + d(REPLY_3)}},
        {"exception_reply_is_the_reply", {crc("03 8F 02")}, {}, {tx, "RX reply: " + d(crc("03 8F 02"))}},
    };
    for (const SplitCase& c : cases) {
        Rig rig;
        // Captures c by reference; this is valid because the Rig, and its hook, end with this
        // iteration. A fresh Rig per case means no log carries over from one case to the next.
        rig.bus->on_write = [&c](const std::vector<std::uint8_t>&) { return c.after_write; };
        // The catch lets the exception-reply case go on to its log checks.
        try {
            write_relay_mask(*rig.port, 3, 0x04);
        } catch (const std::runtime_error&) {
            // An exception reply is still a located reply.
        }
        rig.bus->chunks = c.before_next;
        // Bytes left in before_next are read and logged at this reset, which is how the second
        // copy of the reply becomes a discarded entry.
        rig.port->reset_input_buffer();
        EXPECT_EQ(rig.entries(), c.expected) << c.name;
        const auto raw = rig.raw();
        // Starts at 1 and compares against raw[0], the TX request: no received entry is stamped
        // before the request or gets a negative offset from it.
        for (std::size_t i = 1; i < raw.size(); ++i) {
            EXPECT_GE(raw[i].since_request_ms, 0.0) << c.name;
            EXPECT_GE(raw[i].time_s, raw[0].time_s) << c.name;
        }
    }
}

TEST(RtuTrafficCapture, WhatCameForAnUnansweredRequestIsLoggedWhenTheLocatorGivesUp) {
    Rig rig;
    // Only the echo, then the reply too late: the echo is logged at the time-out, and the late
    // reply, read when the next request resets the input, is passed over.
    rig.bus->on_write = [](const std::vector<std::uint8_t>& request) { return Chunks{request}; };
    EXPECT_THROW(write_relay_mask(*rig.port, 3, 0x04), TimeoutError);
    EXPECT_EQ(rig.entries(),
              (std::vector<std::string>{"TX request: " + d(REQUEST_3_04), "RX echo: " + d(REQUEST_3_04)}));
    // With the hook cleared, the broadcast's write delivers nothing. The late reply left waiting
    // is logged as discarded at the reset that the broadcast does first.
    rig.bus->on_write = nullptr;
    rig.bus->chunks = {REPLY_3};
    // A broadcast expects no reply; its echo is read by the next input reset.
    const auto broadcast = crc("00 06 00 08 00 07");
    broadcast_baud_change(*rig.port, 115200);
    // The broadcast's echo is placed on the bus only now, so the explicit reset below is what logs
    // it.
    rig.bus->chunks = {broadcast};
    rig.port->reset_input_buffer();
    EXPECT_EQ(rig.entries(), (std::vector<std::string>{"TX request: " + d(REQUEST_3_04), "RX echo: " + d(REQUEST_3_04),
                                                       "RX discarded: " + d(REPLY_3), "TX request: " + d(broadcast),
                                                       "RX echo: " + d(broadcast)}));
}

TEST(RtuTrafficCapture, HeldBytesStayWithinTheLocatorBufferAndNothingIsLost) {
    Rig rig;
    const std::vector<std::uint8_t> noise(600, 0x55);
    // 600 noise bytes, then a turn where nothing arrives, then the reply.
    rig.bus->on_write = [&](const std::vector<std::uint8_t>&) { return Chunks{noise, {}, REPLY_3}; };
    write_relay_mask(*rig.port, 3, 0x04);
    // Nothing is left unread on the scripted bus once the reply has been located.
    EXPECT_EQ(rig.port->inner().in_waiting(), 0u);
    std::vector<std::uint8_t> discarded;
    const auto raw = rig.raw();
    // The noise may be logged as several Discarded entries. Joined together, they must give back
    // all 600 bytes in order.
    for (const TrafficEntry& e : raw)
        if (e.mark == TrafficMark::Discarded) discarded.insert(discarded.end(), e.data().begin(), e.data().end());
    EXPECT_EQ(discarded, noise);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back().mark, TrafficMark::Reply);
}

TEST(RtuTrafficCapture, CaptureOffPassesEveryCallStraightThrough) {
    Rig rig;
    rig.log.set_enabled(false);
    rig.bus->on_write = [](const std::vector<std::uint8_t>& request) { return Chunks{request, REPLY_3}; };
    write_relay_mask(*rig.port, 3, 0x04);
    rig.bus->chunks = {REPLY_3};
    rig.port->reset_input_buffer();
    EXPECT_TRUE(rig.entries().empty());
    // No look at the waiting bytes before the resets: the port sees the plain bus operation.
    EXPECT_EQ(rig.bus->journal, (std::vector<std::string>{"reset_input", "write", "drain", "in_waiting", "read",
                                                          "in_waiting", "read", "reset_input"}));
    // Switched on again mid-way, it starts clean at the next request.
    rig.log.set_enabled(true);
    write_relay_mask(*rig.port, 3, 0x04);
    // entries() lists the whole log, so these three lines also show that nothing was kept while
    // capture was off.
    EXPECT_EQ(rig.entries(), (std::vector<std::string>{"TX request: " + d(REQUEST_3_04), "RX echo: " + d(REQUEST_3_04),
                                                       "RX reply: " + d(REPLY_3)}));
}

TEST(RtuTrafficCapture, FacilityOpensCapturingPorts) {
    // A local stub facility. Its open returns a ScriptedPort made from the device and baud rate,
    // so both can be checked through the wrapper.
    struct OneFacility : SerialFacility {
        bool available() const override { return true; }
        std::vector<std::string> list_ports() override { return {"/dev/ttyFAKE0"}; }
        std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override {
            return std::make_unique<ScriptedPort>(device, baud_rate);
        }
    } inner;
    TrafficLog log;
    CapturingSerialFacility facility(inner, log);
    EXPECT_EQ(facility.list_ports(), std::vector<std::string>{"/dev/ttyFAKE0"});
    auto port = facility.open("/dev/ttyFAKE0", 19200);
    EXPECT_EQ(port->name(), "/dev/ttyFAKE0");
    EXPECT_EQ(port->baudrate(), 19200);
    broadcast_baud_change(*port, 9600);
    // One entry, the broadcast's TX request, shows that the opened port writes into log.
    EXPECT_EQ(log.size(TrafficChannel::Rtu), 1u);
}

}  // namespace
}  // namespace velmora
