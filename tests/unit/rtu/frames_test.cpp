/*
 * Checks frames byte for byte. request_of runs one bus operation against a scripted port that
 * answers any write with a given reply and returns the single frame written. Each WORKED_FRAMES
 * entry pairs a builder, either a captured request or add_crc over reply data, with its expected
 * hex dump, and that dump must also pass crc_ok. Further tests pin the CRC check value and byte
 * order, the cut of the relay mask to eight bits and the table mapping RS485 rates to codes 0 to
 * 7.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "support/hex_bytes.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;
using testing::ScriptedPort;

// Complete frames, CRC included, given as replies so the operations finish after sending.
const std::vector<std::uint8_t> FC03_REPLY_ID1_VALUE3 = hex_bytes("01 03 02 00 03 F8 45");
const std::vector<std::uint8_t> FC15_REPLY_ID1 = hex_bytes("01 0F 00 00 00 08 54 0D");

// The request an operation puts on the bus; the bus answers with `reply`.
std::vector<std::uint8_t> request_of(const std::function<void(SerialPort&)>& operation,
                                     const std::vector<std::uint8_t>& reply = {}) {
    ScriptedPort port;
    // The reply is captured by reference and queued on each write, with no echo in front of it.
    port.on_write = [&](const std::vector<std::uint8_t>&) { return std::deque<std::vector<std::uint8_t>>{reply}; };
    operation(port);
    // Every operation must send exactly one frame; the empty fallback keeps front() from being
    // called on an empty vector.
    EXPECT_EQ(port.written.size(), 1U);
    return port.written.empty() ? std::vector<std::uint8_t>{} : port.written.front();
}

struct WorkedFrame {
    const char* name;
    std::function<std::vector<std::uint8_t>()> build;
    const char* bytes;
};

// Broadcasts wait for no reply, so their request_of calls use the empty default reply.
const WorkedFrame WORKED_FRAMES[] = {
    {"FC03 request, id 1, register 8",
     [] { return request_of([](SerialPort& p) { read_holding_register(p, 1, 8); }, FC03_REPLY_ID1_VALUE3); },
     "01 03 00 08 00 01 05 C8"},
    {"FC03 request, id 31, register 8",
     [] {
         // Id 31 is 0x1F; the reply carries the same id so that the read accepts it.
         return request_of([](SerialPort& p) { read_holding_register(p, 31, 8); },
                           add_crc(std::vector<std::uint8_t>{31, 0x03, 0x02, 0x00, 0x03}));
     },
     "1F 03 00 08 00 01 06 76"},
    {"FC03 reply, id 1, value 3",
     [] {
         return add_crc(std::vector<std::uint8_t>{0x01, 0x03, 0x02, 0x00, 0x03});
     },
     "01 03 02 00 03 F8 45"},
    {"FC03 exception reply, id 1, code 2",
     [] {
         // An exception reply is the function code with its high bit set, then the exception code.
         return add_crc(std::vector<std::uint8_t>{0x01, 0x83, 0x02});
     },
     "01 83 02 C0 F1"},
    {"FC06 broadcast, code 4 (19200)",
     [] { return request_of([](SerialPort& p) { broadcast_baud_change(p, 19200); }); }, "00 06 00 08 00 04 08 1A"},
    {"FC06 broadcast, code 7 (115200)",
     [] { return request_of([](SerialPort& p) { broadcast_baud_change(p, 115200); }); }, "00 06 00 08 00 07 48 1B"},
    {"FC15 request, id 1, mask 0x00",
     [] { return request_of([](SerialPort& p) { write_relay_mask(p, 1, 0x00); }, FC15_REPLY_ID1); },
     "01 0F 00 00 00 08 01 00 FE 95"},
    {"FC15 request, id 1, mask 0x01",
     [] { return request_of([](SerialPort& p) { write_relay_mask(p, 1, 0x01); }, FC15_REPLY_ID1); },
     "01 0F 00 00 00 08 01 01 3F 55"},
    {"FC15 request, id 1, mask 0x80",
     [] { return request_of([](SerialPort& p) { write_relay_mask(p, 1, 0x80); }, FC15_REPLY_ID1); },
     "01 0F 00 00 00 08 01 80 FF 35"},
    {"FC15 reply, id 1",
     [] {
         // The FC15 reply repeats the request's start address 0 and coil count 8 without the byte
         // count and mask.
         return add_crc(std::vector<std::uint8_t>{0x01, 0x0F, 0x00, 0x00, 0x00, 0x08});
     },
     "01 0F 00 00 00 08 54 0D"},
    {"FC15 reply, id 2",
     [] {
         return add_crc(std::vector<std::uint8_t>{0x02, 0x0F, 0x00, 0x00, 0x00, 0x08});
     },
     "02 0F 00 00 00 08 54 3E"},
    {"FC15 exception reply, id 1, code 2",
     [] {
         return add_crc(std::vector<std::uint8_t>{0x01, 0x8F, 0x02});
     },
     "01 8F 02 C5 F1"},
};

TEST(RtuFrames, WorkedFramesAreReproducedByteForByte) {
    for (const auto& row : WORKED_FRAMES) {
        SCOPED_TRACE(row.name);
        // The built frame must match the dump, and the expected bytes must also verify under
        // crc_ok.
        EXPECT_EQ(byte_dump(row.build()), row.bytes);
        EXPECT_TRUE(crc_ok(hex_bytes(row.bytes)));
    }
}

TEST(RtuFrames, CrcCheckValuesAndByteOrder) {
    // With no input the CRC keeps its initial value 0xFFFF, which add_crc appends as two bytes.
    EXPECT_EQ(modbus_crc({}), 0xFFFF);
    EXPECT_EQ(byte_dump(add_crc({})), "FF FF");
    const std::string digits = "123456789";
    const std::vector<std::uint8_t> ascii(digits.begin(), digits.end());
    // 0x4B37 is the well-known CRC-16/MODBUS check value over the ASCII digits 1 to 9.
    EXPECT_EQ(modbus_crc(ascii), 0x4B37);
    const auto framed = add_crc(ascii);
    // Nine data bytes plus two CRC bytes.
    ASSERT_EQ(framed.size(), 11U);
    EXPECT_EQ(framed[9], 0x37);  // low byte first
    EXPECT_EQ(framed[10], 0x4B);
    // One flipped bit anywhere fails the check.
    auto damaged = hex_bytes("01 03 02 00 03 F8 45");
    // Flips the lowest bit of the register value's low byte.
    damaged[4] ^= 0x01;
    EXPECT_FALSE(crc_ok(damaged));
    // A single byte is too short to hold a two-byte CRC and is rejected.
    EXPECT_FALSE(crc_ok(hex_bytes("FF")));
}

TEST(RtuFrames, MaskIsCutToItsLowEightBits) {
    // 0x1FF has a ninth bit set; only the low byte 0xFF is sent as coil data.
    const auto request = request_of([](SerialPort& p) { write_relay_mask(p, 1, 0x1FF); }, FC15_REPLY_ID1);
    EXPECT_EQ(byte_dump(request), byte_dump(add_crc(hex_bytes("01 0F 00 00 00 08 01 FF"))));
}

TEST(RtuFrames, BaudCodesFollowTheRateTable) {
    // The array index is the code: 1200 is code 0 and 115200 is code 7.
    const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(RS485_BAUD_CODE(rates[code]), code);
    // Rates between table entries (14400), beyond it (230400) or negative must all test false.
    for (int unsupported : {0, 300, 600, 14400, 230400, -9600}) EXPECT_FALSE(RS485_BAUD_CODE(unsupported));
}

}  // namespace
}  // namespace velmora
