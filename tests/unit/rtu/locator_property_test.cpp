#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

using testing::ScriptedPort;
using Bytes = std::vector<std::uint8_t>;
using Chunks = std::deque<Bytes>;
using Locator = Bytes (*)(SerialPort&, int, double);

// Splits `stream` at the given cut positions (ascending, inside the stream).
Chunks split_at(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    Chunks chunks;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from),
                            stream.begin() + static_cast<std::ptrdiff_t>(cut));
        from = cut;
    }
    chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end());
    return chunks;
}

// The ways the bus may hand over echo + reply: all at once; and when `thorough`, also echo
// then reply, one byte per turn, and two seeded random splits. Every turn without a frame
// costs the locator's 1 ms pause, so the slow splits are kept for the telling cases.
std::vector<Chunks> splits(const Bytes& echo, const Bytes& reply, bool thorough, unsigned seed) {
    Bytes stream = echo;
    stream.insert(stream.end(), reply.begin(), reply.end());
    std::vector<Chunks> out{split_at(stream, {})};
    if (!thorough) return out;
    out.push_back(split_at(stream, {echo.size()}));
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
    out.push_back(split_at(stream, every));
    std::mt19937 rng(seed);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < stream.size(); ++i)
            if (rng() % 4 == 0) cuts.push_back(i);
        out.push_back(split_at(stream, cuts));
    }
    return out;
}

// Locates `reply` behind `echo` for every split; the byte after the reply stays unread, so
// the frame was returned on the turn that brought its last byte.
void expect_located(Locator locate, int slave_id, const Bytes& echo, const Bytes& reply, bool thorough) {
    for (const Chunks& chunks : splits(echo, reply, thorough, static_cast<unsigned>(slave_id * 65536 + reply.back()))) {
        ScriptedPort port;
        port.chunks = chunks;
        port.chunks.push_back(Bytes{static_cast<std::uint8_t>(slave_id)});
        const Bytes got = locate(port, slave_id, 2.0);
        ASSERT_EQ(byte_dump(got), byte_dump(reply))
            << "id " << slave_id << ", echo " << byte_dump(echo) << ", " << chunks.size() << " chunks";
        ASSERT_EQ(port.chunks.size(), 1U) << "id " << slave_id << ", reply " << byte_dump(reply);
    }
}

Bytes fc15_request(int id, unsigned mask) {
    return add_crc(
        Bytes{static_cast<std::uint8_t>(id), 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, static_cast<std::uint8_t>(mask)});
}

TEST(RtuLocatorProperty, Fc15ReplyBehindTheEchoForEveryIdMaskAndExceptionCode) {
    for (int id = 1; id <= 31; ++id) {
        const Bytes reply = add_crc(Bytes{static_cast<std::uint8_t>(id), 0x0F, 0x00, 0x00, 0x00, 0x08});
        for (unsigned mask = 0; mask < 256; ++mask) {
            // Masks that put the id or a function code inside the echo get every split.
            const bool thorough = mask == static_cast<unsigned>(id) || mask == 0x8F || mask == 0xFF;
            expect_located(read_fc15_response, id, fc15_request(id, mask), reply, thorough);
        }
        for (unsigned code = 0; code < 256; ++code) {
            const Bytes exception =
                add_crc(Bytes{static_cast<std::uint8_t>(id), 0x8F, static_cast<std::uint8_t>(code)});
            expect_located(read_fc15_response, id, fc15_request(id, 0x01), exception, code == 0x04);
        }
    }
}

TEST(RtuLocatorProperty, Fc03ReplyBehindTheEchoForEveryIdValueAndExceptionCode) {
    for (int id = 1; id <= 31; ++id) {
        const Bytes echo = add_crc(Bytes{static_cast<std::uint8_t>(id), 0x03, 0x00, 0x08, 0x00, 0x01});
        for (unsigned value = 0; value < 65536; value += 97) {
            const Bytes reply = add_crc(Bytes{static_cast<std::uint8_t>(id), 0x03, 0x02,
                                              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
            expect_located(read_holding_register_response, id, echo, reply, false);
        }
        // The baud codes a card really answers with, and values full of ids and counts.
        for (unsigned value : {0U, 1U, 3U, 7U, static_cast<unsigned>(id), 0x0303U, 0x0102U, 0xFFFFU}) {
            const Bytes reply = add_crc(Bytes{static_cast<std::uint8_t>(id), 0x03, 0x02,
                                              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
            expect_located(read_holding_register_response, id, echo, reply, value == static_cast<unsigned>(id));
        }
        for (unsigned code = 0; code < 256; ++code) {
            const Bytes exception =
                add_crc(Bytes{static_cast<std::uint8_t>(id), 0x83, static_cast<std::uint8_t>(code)});
            expect_located(read_holding_register_response, id, echo, exception, code == 0x02);
        }
    }
}

TEST(RtuLocatorProperty, FramesThatAreNotRepliesAreReturnedAsTheyCame) {
    // The locator checks only address, function code and CRC; the operation judges contents.
    const Bytes count4 = add_crc(Bytes{0x01, 0x03, 0x04, 0x00, 0x03, 0x00, 0x00});
    expect_located(read_holding_register_response, 1, {}, count4, true);
    const Bytes coils7 = add_crc(Bytes{0x01, 0x0F, 0x00, 0x00, 0x00, 0x07});
    expect_located(read_fc15_response, 1, {}, coils7, true);
    // The longest FC03 reply that fits the 64-byte window: byte count 59.
    Bytes longest{0x01, 0x03, 59};
    longest.resize(3 + 59, 0x01);
    expect_located(read_holding_register_response, 1, {}, add_crc(longest), false);
}

TEST(RtuLocatorProperty, Fc03ReplyLongerThanTheWindowIsNeverReturned) {
    Bytes too_long{0x01, 0x03, 60};
    too_long.resize(3 + 60, 0x00);
    ScriptedPort port;
    port.chunks = split_at(add_crc(too_long), {1, 2, 3, 30});
    EXPECT_THROW(read_holding_register_response(port, 1, 0.05), TimeoutError);
}

TEST(RtuLocatorProperty, TimeoutAtOrBelowZeroRaisesWithoutReading) {
    for (double timeout : {0.0, -1.0}) {
        ScriptedPort port;
        port.chunks.push_back(add_crc(Bytes{0x01, 0x0F, 0x00, 0x00, 0x00, 0x08}));
        try {
            read_fc15_response(port, 1, timeout);
            ADD_FAILURE() << "no time-out";
        } catch (const TimeoutError& e) {
            EXPECT_STREQ(e.what(), "Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
        }
        EXPECT_TRUE(port.journal.empty());
    }
}

}  // namespace
}  // namespace velmora
