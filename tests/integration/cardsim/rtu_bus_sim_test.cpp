/*
 * Tests RtuBusSim, an in-process RTU bus of simulated cards reached through the pseudo-terminal at
 * slave_path. libmodbus acts as an independent client to check ordinary reads and writes, a
 * broadcast baud change and timing. RawSerialPeer puts exact byte frames on the line and compares
 * replies byte for byte. Each fault setter (echo, stray bytes, silence, forced exceptions, bad
 * reply CRC, delay, dropped replies, ignored requests) is checked against the per-card counters
 * and coils, and against the bus stats bad_frames and unheard_frames. Effects that happen
 * asynchronously are polled with wait_for, and an absent reply is shown by reading nothing within
 * QUIET.
 */
#include "cardsim/rtu_bus_sim.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "libmodbus_peer.hpp"
#include "raw_serial_peer.hpp"
#include "rtu/frames.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::LibmodbusRtu;
using test::RawSerialPeer;

// FC15 for coils 0..7 with one data byte; the reply repeats the first six bytes: id, function,
// start and quantity.
Bytes fc15(std::uint8_t id, std::uint8_t mask) { return add_crc(Bytes{id, 0x0F, 0, 0, 0, 8, 1, mask}); }
Bytes fc15_reply(std::uint8_t id) { return add_crc(Bytes{id, 0x0F, 0, 0, 0, 8}); }
// FC03 reads qty registers from reg; a one-register reply has byte count 2, a zero high byte and
// value as the low byte.
Bytes fc03(std::uint8_t id, std::uint8_t reg, std::uint8_t qty) { return add_crc(Bytes{id, 0x03, 0, reg, 0, qty}); }
Bytes fc03_reply(std::uint8_t id, std::uint8_t value) { return add_crc(Bytes{id, 0x03, 2, 0, value}); }
Bytes exception(std::uint8_t id, std::uint8_t fc, std::uint8_t code) {
    // An exception reply sets the function's top bit, so 0x03 becomes 0x83 and 0x0F becomes 0x8F.
    return add_crc(Bytes{id, static_cast<std::uint8_t>(fc | 0x80), code});
}

// No reply can only be shown by a deadline; by then the bus has certainly seen the request.
constexpr auto QUIET = 250ms;

// --- libmodbus as the independent client -------------------------------------------------------

TEST(RtuBusSimLibmodbus, AnswersReadsAndWritesAndTruthMatchesWriteForWrite) {
    RtuBusSim bus({1, 2, 3});
    bus.set_write_log(true);
    LibmodbusRtu mb(bus.slave_path(), 9600);
    ASSERT_NE(mb.get(), nullptr) << modbus_strerror(errno);

    const std::vector<RtuAppliedWrite> sent = {{1, 0x01}, {2, 0x80}, {3, 0xA5}, {1, 0x05}, {2, 0x00}};
    for (const auto& w : sent) {
        std::uint8_t bits[8];
        // Unpacks the mask least significant bit first: 0xA5 becomes 1, 0, 1, 0, 0, 1, 0, 1.
        for (int i = 0; i < 8; ++i) bits[i] = (w.mask >> i) & 1;
        ASSERT_EQ(modbus_write_bits(mb.slave(w.slave_id), 0, 8, bits), 8) << modbus_strerror(errno);
    }
    for (int id : {1, 2, 3}) {
        std::uint16_t value = 0xFFFF;
        ASSERT_EQ(modbus_read_registers(mb.slave(id), BAUD_RATE_REGISTER, 1, &value), 1) << modbus_strerror(errno);
        EXPECT_EQ(value, 3);  // 9600
    }

    // The log must match in order, including the two writes to card 1 and the write of 0x00 to
    // card 2.
    EXPECT_EQ(bus.write_log(), sent);
    EXPECT_EQ(bus.card(1)->coils, 0x05);
    EXPECT_EQ(bus.card(1)->writes, 2u);
    EXPECT_EQ(bus.card(2)->coils, 0x00);
    EXPECT_EQ(bus.card(3)->coils, 0xA5);
    EXPECT_EQ(bus.card(3)->writes, 1u);
    // Only the baud register read above counts, one per card; the failed reads below come after
    // this check.
    for (const auto& c : bus.cards()) EXPECT_EQ(c.reads, 1u) << "card " << c.id;

    // Register 9 and a two-register read are not on the card's map: exception 02 (illegal address).
    std::uint16_t two[2];
    EXPECT_EQ(modbus_read_registers(mb.slave(1), 9, 1, two), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(mb.slave(1), 8, 2, two), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // A function the card does not implement: exception 01 (illegal function).
    std::uint8_t coils[8];
    EXPECT_EQ(modbus_read_bits(mb.slave(1), 0, 8, coils), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    // The two refused register reads and the FC01 read count as three exceptions on card 1.
    EXPECT_EQ(bus.card(1)->exceptions, 3u);
}

TEST(RtuBusSimLibmodbus, BroadcastTo19200SilencesEveryCardAt9600AndTheyAnswerAt19200) {
    RtuBusSim bus({1, 2, 3});
    {
        LibmodbusRtu mb(bus.slave_path(), 9600);
        ASSERT_NE(mb.get(), nullptr);
        // Slave 0 is the broadcast address, so no card replies and libmodbus is not asked to wait
        // for an answer.
        modbus_set_slave(mb.get(), 0);
        const std::uint8_t broadcast[] = {0x00, 0x06, 0x00, 0x08, 0x00, 0x04};  // register 8 := code 4
        // 8 bytes are the 6 of the request plus the 2 CRC bytes that libmodbus appends.
        ASSERT_EQ(modbus_send_raw_request(mb.get(), broadcast, sizeof broadcast), 8);
        ASSERT_TRUE(bus.wait_for(
            [&] {
                for (const auto& c : bus.cards())
                    if (c.baud_code != 4) return false;
                return true;
            },
            2000ms));
        EXPECT_EQ(bus.bus_baud(), 19200);

        // Each read below is expected to time out, so a shorter timeout keeps the three attempts
        // quick.
        modbus_set_response_timeout(mb.get(), 0, 200000);
        for (int id : {1, 2, 3}) {
            std::uint16_t value = 0;
            // A snapshot of unheard_frames, so the wait below proves this particular request
            // reached the line but matched no card's rate.
            const auto unheard = bus.stats().unheard_frames;
            EXPECT_EQ(modbus_read_registers(mb.slave(id), BAUD_RATE_REGISTER, 1, &value), -1) << "card " << id;
            EXPECT_EQ(errno, ETIMEDOUT);
            EXPECT_TRUE(bus.wait_for([&] { return bus.stats().unheard_frames > unheard; }, 2000ms));
        }
        for (const auto& c : bus.cards()) EXPECT_EQ(c.reads, 0u);
    }
    // The 9600 connection was closed at the end of the block, and this one opens the port again at
    // the cards' new rate.
    LibmodbusRtu fast(bus.slave_path(), 19200);
    ASSERT_NE(fast.get(), nullptr);
    for (int id : {1, 2, 3}) {
        std::uint16_t value = 0;
        ASSERT_EQ(modbus_read_registers(fast.slave(id), BAUD_RATE_REGISTER, 1, &value), 1) << "card " << id;
        EXPECT_EQ(value, 4);
        EXPECT_EQ(bus.card(id)->reads, 1u);
    }
}

TEST(RtuBusSimLibmodbus, WireTimeMakesBackToBackWritesTakeTheirPhysicalTime) {
    // The first write starts from an idle line; every later one must first wait out the gap after
    // the previous reply. Each write: 10 + 8 characters of 11 bits, one gap before the reply and
    // one after it. The gap is 3.5 characters, fixed at 1.75 ms above 19200 baud:
    // 28.6 ms per write at 9600, 5.22 ms at 115200.
    struct Row {
        int rate;
        double gap;
    };
    // At 9600 the gap is 3.5 × 11 / 9600 ≈ 4.01 ms; at 115200 it is the fixed 1.75 ms.
    for (const Row& row : {Row{9600, 3.5 * 11.0 / 9600.0}, Row{115200, 0.00175}}) {
        SCOPED_TRACE(row.rate);
        RtuBusSim bus({1}, row.rate);
        bus.set_wire_time(true);
        LibmodbusRtu mb(bus.slave_path(), row.rate);
        ASSERT_NE(mb.get(), nullptr);
        const std::uint8_t bits[8] = {1, 0, 1, 0, 0, 0, 0, 0};

        constexpr int N = 5;
        const double ch = 11.0 / row.rate;
        // Five writes give 9 gaps because the first has none before it. At 9600: 5 × 18 × 1.146 ms
        // + 9 × 4.01 ms ≈ 139 ms. At 115200: 8.6 ms + 15.75 ms ≈ 24.3 ms.
        const double physical = N * 18 * ch + (2 * N - 1) * row.gap;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < N; ++i) ASSERT_EQ(modbus_write_bits(mb.slave(1), 0, 8, bits), 8) << modbus_strerror(errno);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        // Only a lower bound is checked, since scheduling can add time but the simulated wire must
        // never be faster.
        EXPECT_GE(took, physical);
        EXPECT_EQ(bus.card(1)->writes, static_cast<std::uint64_t>(N));
    }
}

// --- raw bytes on the line ------------------------------------------------------------------------

class RtuBusSimRaw : public ::testing::Test {
protected:
    RtuBusSim bus{{1, 2}};
    RawSerialPeer peer{bus.slave_path(), 9600};

    // Writes the whole request, then waits up to 2 s for expect bytes; a short result means fewer
    // bytes arrived.
    Bytes exchange(const Bytes& request, std::size_t expect) {
        peer.write(request);
        return peer.read_bytes(expect, 2000ms);
    }
};

TEST_F(RtuBusSimRaw, RequestsAndTheirRepliesByteForByte) {
    struct Row {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    const std::vector<Row> rows = {
        {"write of mask 0x01 to card 1", fc15(1, 0x01), fc15_reply(1)},
        {"write of mask 0x80 to card 2", fc15(2, 0x80), Bytes{0x02, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x54, 0x3E}},
        {"read of register 8", fc03(1, 8, 1), Bytes{0x01, 0x03, 0x02, 0x00, 0x03, 0xF8, 0x45}},
        {"read of register 7", fc03(1, 7, 1), Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}},
        {"read of two registers", fc03(1, 8, 2), exception(1, 0x03, 0x02)},
        {"write of coils 1..8", add_crc(Bytes{1, 0x0F, 0, 1, 0, 8, 1, 0xFF}), exception(1, 0x0F, 0x02)},
        {"write with two data bytes", add_crc(Bytes{1, 0x0F, 0, 0, 0, 8, 2, 0xFF, 0}), exception(1, 0x0F, 0x03)},
        {"report slave id (no fixed length)", add_crc(Bytes{1, 0x11}), exception(1, 0x11, 0x01)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange(row.request, row.reply.size()), row.reply);
    }
    // Nothing may follow the last reply, for example trailing bytes from a refused request.
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty()) << "nothing after the last reply";
    // The refused writes in rows 6 and 7 left card 1 at the 0x01 from row 1.
    EXPECT_EQ(bus.card(1)->coils, 0x01);
    EXPECT_EQ(bus.card(2)->coils, 0x80);
    EXPECT_EQ(bus.card(1)->writes, 1u);
}

TEST_F(RtuBusSimRaw, BadCrcAndUnknownIdsGetNoReplyAndChangeNothing) {
    Bytes corrupt = fc15(1, 0xFF);
    // Flipping one bit of the last CRC byte makes the frame fail its check, and it is counted in
    // bad_frames, not delivered.
    corrupt.back() ^= 0x01;
    peer.write(corrupt);
    EXPECT_TRUE(bus.wait_for([&] { return bus.stats().bad_frames == 1; }, 2000ms));
    peer.write(fc15(9, 0xFF));  // nobody with id 9 on this bus
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty());
    EXPECT_EQ(bus.card(1)->writes, 0u);
    EXPECT_EQ(bus.card(1)->coils, 0);
    // The line recovers for the next good frame.
    EXPECT_EQ(exchange(fc15(1, 0x03), 8), fc15_reply(1));
}

TEST_F(RtuBusSimRaw, CardsStayQuietWhenThePortRunsAtAnotherRate) {
    // The peer now sends at 19200 while the bus runs at 9600, so the bus counts the frame as
    // unheard.
    peer.set_rate(19200);
    peer.write(fc15(1, 0x0F));
    EXPECT_TRUE(bus.wait_for([&] { return bus.stats().unheard_frames == 1; }, 2000ms));
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty());
    EXPECT_EQ(bus.card(1)->writes, 0u);
    peer.set_rate(9600);
    EXPECT_EQ(exchange(fc15(1, 0x0F), 8), fc15_reply(1));
}

TEST_F(RtuBusSimRaw, ACardAtAnotherRateAnswersOnlyThereAndMissesTheBusBroadcast) {
    // Only card 2 changes rate; it stops listening at 9600, while card 1 still answers there with
    // code 3.
    bus.set_card_baud(2, 19200);
    EXPECT_EQ(exchange(fc03(1, 8, 1), 7), add_crc(Bytes{1, 0x03, 0x02, 0x00, 0x03}));
    peer.write(fc03(2, 8, 1));
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty()) << "card 2 no longer listens at 9600";

    // The bus moves to 38400; card 2, at 19200, does not hear the order.
    peer.write(add_crc(Bytes{0x00, 0x06, 0x00, 0x08, 0x00, 0x05}));
    ASSERT_TRUE(bus.wait_for([&] { return bus.card(1)->baud_code == 5; }, 2000ms));
    EXPECT_EQ(bus.card(2)->baud_code, 4);
    peer.set_rate(19200);
    // At 19200 card 2 answers again and reports code 4, which shows it never saw the broadcast.
    EXPECT_EQ(exchange(fc03(2, 8, 1), 7), add_crc(Bytes{2, 0x03, 0x02, 0x00, 0x04}));
    EXPECT_THROW(bus.set_card_baud(2, 14400), std::invalid_argument);
}

TEST_F(RtuBusSimRaw, ReportedCodeIsWhatRegister8ReadsWhileTheCardKeepsItsRate) {
    // The override changes only what register 8 reads; card 1 still listens at 9600, which is why
    // this exchange works.
    bus.set_reported_code(1, 0x0106);
    EXPECT_EQ(exchange(fc03(1, 8, 1), 7), add_crc(Bytes{1, 0x03, 0x02, 0x01, 0x06})) << "big-endian, both bytes";
    EXPECT_EQ(exchange(fc03(2, 8, 1), 7), add_crc(Bytes{2, 0x03, 0x02, 0x00, 0x03})) << "only card 1 is affected";
    // nullopt clears the override, and the read shows the real code 3 again.
    bus.set_reported_code(1, std::nullopt);
    EXPECT_EQ(exchange(fc03(1, 8, 1), 7), add_crc(Bytes{1, 0x03, 0x02, 0x00, 0x03}));
}

TEST_F(RtuBusSimRaw, ThePortCanBeClosedAndReopenedWithoutLosingTheBus) {
    for (int round = 0; round < 3; ++round) {
        peer.close();
        peer.open();
        // Each round writes a different mask, and the write count below confirms that all three
        // reopens reached card 2.
        EXPECT_EQ(exchange(fc15(2, static_cast<std::uint8_t>(round)), 8), fc15_reply(2)) << "round " << round;
    }
    EXPECT_EQ(bus.card(2)->writes, 3u);
}

TEST_F(RtuBusSimRaw, EchoRepeatsTheRequestBeforeTheReply) {
    bus.set_echo(true);
    const Bytes request = fc15(1, 0x42);
    Bytes expected = request;
    const Bytes reply = fc15_reply(1);
    expected.insert(expected.end(), reply.begin(), reply.end());
    // The peer expects the echoed 10 request bytes followed by the 8-byte reply: 18 bytes.
    EXPECT_EQ(exchange(request, expected.size()), expected);
}

TEST_F(RtuBusSimRaw, StrayBytesPrecedeTheReply) {
    bus.set_stray_bytes(5);
    // 5 stray bytes plus the 7-byte reply; only the tail is compared because the stray bytes'
    // values are not specified.
    const Bytes got = exchange(fc03(2, 8, 1), 5 + 7);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(Bytes(got.begin() + 5, got.end()), fc03_reply(2, 3));
}

TEST_F(RtuBusSimRaw, SilentCardNeitherAnswersNorApplies) {
    bus.set_silent(1, true);
    peer.write(fc15(1, 0xFF));
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty());
    EXPECT_EQ(bus.card(1)->writes, 0u);
    EXPECT_EQ(bus.card(1)->coils, 0);
    // Card 2 on the same bus still answers normally while card 1 is silent.
    EXPECT_EQ(exchange(fc15(2, 0xFF), 8), fc15_reply(2));
    bus.set_silent(1, false);
    EXPECT_EQ(exchange(fc15(1, 0xFF), 8), fc15_reply(1));
}

TEST_F(RtuBusSimRaw, ExceptionPerCardRefusesItsRequestsOnly) {
    // Code 4 applies to every request card 2 receives, whatever its function, and no coil change
    // is applied.
    bus.set_exception(2, 0x04);
    EXPECT_EQ(exchange(fc15(2, 0xFF), 5), exception(2, 0x0F, 0x04));
    EXPECT_EQ(exchange(fc03(2, 8, 1), 5), exception(2, 0x03, 0x04));
    EXPECT_EQ(bus.card(2)->writes, 0u);
    EXPECT_EQ(bus.card(2)->coils, 0);
    EXPECT_EQ(bus.card(2)->exceptions, 2u);
    EXPECT_EQ(exchange(fc15(1, 0xFF), 8), fc15_reply(1));
}

TEST_F(RtuBusSimRaw, BadCrcOnRepliesStillAppliesTheWrite) {
    bus.set_bad_crc(true);
    const Bytes got = exchange(fc15(1, 0x11), 8);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_FALSE(crc_ok(got));
    const Bytes good = fc15_reply(1);
    // Only the two CRC bytes are broken; id, function, start and quantity are the normal reply.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(good.begin(), good.begin() + 6));
    EXPECT_EQ(bus.card(1)->coils, 0x11);
    EXPECT_EQ(bus.card(1)->writes, 1u);
}

TEST_F(RtuBusSimRaw, LateReplyArrivesAfterTheToolsDeadline) {
    // The delay is in seconds: nothing arrives within 750 ms, and the full reply comes no sooner
    // than 900 ms after the request.
    bus.set_reply_delay(0.9);
    const auto t0 = std::chrono::steady_clock::now();
    peer.write(fc15(1, 0x01));
    EXPECT_TRUE(peer.read_bytes(1, 750ms).empty());
    EXPECT_EQ(bus.card(1)->coils, 0x01);  // applied at once, only the answer is late
    EXPECT_EQ(peer.read_bytes(8, 5000ms), fc15_reply(1));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
}

TEST_F(RtuBusSimRaw, DroppedReplyIsAppliedAndIgnoredRequestIsNot) {
    // A dropped reply still applies the write; an ignored request, below, changes nothing. Each
    // counts down by one per request.
    bus.drop_next_replies(1);
    peer.write(fc15(1, 0x0F));
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty());
    EXPECT_EQ(bus.card(1)->coils, 0x0F);
    EXPECT_EQ(bus.card(1)->writes, 1u);
    EXPECT_EQ(bus.card(1)->replies_dropped, 1u);

    bus.ignore_next_requests(1);
    peer.write(fc15(1, 0xF0));
    EXPECT_TRUE(peer.read_bytes(1, QUIET).empty());
    EXPECT_EQ(bus.card(1)->coils, 0x0F);
    EXPECT_EQ(bus.card(1)->writes, 1u);
    EXPECT_EQ(bus.card(1)->requests_ignored, 1u);

    // Both counts are at zero now, so the same request is applied and answered.
    EXPECT_EQ(exchange(fc15(1, 0xF0), 8), fc15_reply(1));  // both counts used up
    EXPECT_EQ(bus.card(1)->writes, 2u);
}

TEST_F(RtuBusSimRaw, WireTimeDelaysTheReplyByItsCharacters) {
    // At 1200 baud a character takes 9.17 ms: request 10 + gap 3.5 + reply 8 = 21.5 characters.
    peer.write(add_crc(Bytes{0x00, 0x06, 0x00, 0x08, 0x00, 0x00}));  // every card to code 0
    ASSERT_TRUE(bus.wait_for([&] { return bus.card(1)->baud_code == 0; }, 2000ms)) << "broadcast not heard";
    peer.set_rate(1200);
    bus.set_wire_time(true);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(fc15(1, 0x01), 8), fc15_reply(1));
    // 21.5 characters × 11 bits / 1200 ≈ 0.197 s.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 21.5 * 11.0 / 1200.0);
}

TEST(RtuBusSim, RefusesIdsOutsideTheBusAndUnsupportedRates) {
    // Id 0 is refused because it is the broadcast address and 32 lies outside the allowed ids; {1,
    // 1} shows duplicate ids are refused as well.
    EXPECT_THROW(RtuBusSim({0}), std::invalid_argument);
    EXPECT_THROW(RtuBusSim({32}), std::invalid_argument);
    EXPECT_THROW(RtuBusSim({1, 1}), std::invalid_argument);
    EXPECT_THROW(RtuBusSim({1}, 14400), std::invalid_argument);
}

TEST(RtuBusSim, ManyBusesComeAndGoCleanly) {
    for (int i = 0; i < 20; ++i) {
        RtuBusSim bus({1});
        RawSerialPeer peer(bus.slave_path(), 9600);
        peer.write(fc15(1, 0x01));
        // Odd rounds destroy the bus with its reply unread, so teardown has to cope with unread
        // output on the line.
        if (i % 2 == 0) {
            EXPECT_EQ(peer.read_bytes(8, 2000ms), fc15_reply(1));
        }
    }
}

}  // namespace
}  // namespace velmora
