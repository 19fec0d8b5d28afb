/*
 * Integration tests for TcpCardSim, a Modbus TCP card served on a local port, driven through
 * libmodbus clients and raw sockets. Each test builds its own card, sets its faults, runs
 * requests, then checks both what the client got and the card's state counters (coils, writes,
 * reads, register reads, exceptions, requests, connections). The two helpers turn an eight-coil
 * block into a byte mask and back, so coil 0 is bit 0.
 */
#include "cardsim/tcp_card_sim.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "libmodbus_peer.hpp"
#include "raw_tcp_peer.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::LibmodbusTcp;
using test::RawTcpPeer;

// Reads coils 0 to 7 and packs coil i into bit i: coils 0 and 2 on give 0x05. Any read that does
// not return all eight gives 0xEE.
std::uint8_t read_mask(modbus_t* ctx) {
    std::uint8_t bits[8] = {};
    if (modbus_read_bits(ctx, 0, 8, bits) != 8) return 0xEE;  // not a mask any test writes
    std::uint8_t mask = 0;
    for (int i = 0; i < 8; ++i) mask |= static_cast<std::uint8_t>(bits[i] << i);
    return mask;
}

// Unpacks bit i into coil i, so 0x81 sets coils 0 and 7. Returns libmodbus's count: 8 on success,
// -1 on failure.
int write_mask(modbus_t* ctx, std::uint8_t mask) {
    std::uint8_t bits[8];
    for (int i = 0; i < 8; ++i) bits[i] = (mask >> i) & 1;
    return modbus_write_bits(ctx, 0, 8, bits);
}

TEST(TcpCardSimLibmodbus, ServesCoilsAndHealthRegistersOverSeveralConnections) {
    TcpCardSim card(7);
    card.set_write_log(true);
    ASSERT_GT(card.port(), 0);
    // Four rounds leave 0x81 in the coils and count four of each request kind and four
    // connections.
    for (std::uint8_t mask : {0x05, 0xFF, 0x00, 0x81}) {
        LibmodbusTcp mb(card.port(), 7);  // one connection per round, as the tool's jobs do
        ASSERT_NE(mb.get(), nullptr) << modbus_strerror(errno);
        std::uint16_t regs[3] = {};
        // Registers 1 to 3 hold the unit id, the port and a flag that reads 1 here and 0 under a
        // driver fault.
        ASSERT_EQ(modbus_read_registers(mb.get(), 1, 3, regs), 3) << modbus_strerror(errno);
        EXPECT_EQ(regs[0], 7);
        EXPECT_EQ(regs[1], card.port());
        EXPECT_EQ(regs[2], 1);
        ASSERT_EQ(write_mask(mb.get(), mask), 8) << modbus_strerror(errno);
        EXPECT_EQ(read_mask(mb.get()), mask);
    }
    const TcpCardState st = card.state();
    EXPECT_EQ(st.coils, 0x81);
    EXPECT_EQ(st.writes, 4u);
    EXPECT_EQ(st.reads, 4u);
    EXPECT_EQ(st.register_reads, 4u);
    EXPECT_EQ(st.connections, 4u);
    // With the log on, every written mask is kept in order.
    EXPECT_EQ(card.write_log(), (Bytes{0x05, 0xFF, 0x00, 0x81}));
}

// The map is registers 1 to 3 and coils 0 to 7. Ranges that run past either end get illegal
// address, and an unserved function code gets illegal function.
TEST(TcpCardSimLibmodbus, RequestsOutsideTheMapGetExceptions) {
    TcpCardSim card(1);
    LibmodbusTcp mb(card.port(), 1);
    ASSERT_NE(mb.get(), nullptr);
    std::uint16_t regs[4];
    std::uint8_t bits[16];
    EXPECT_EQ(modbus_read_registers(mb.get(), 1, 4, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(mb.get(), 0, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_bits(mb.get(), 4, 8, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_bits(mb.get(), 0, 9, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Function 02 (discrete inputs) is not served, so the card refuses it with illegal function
    // rather than illegal address.
    EXPECT_EQ(modbus_read_input_bits(mb.get(), 0, 8, bits), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    // The five refusals count as exceptions, and the refused write never counts as a write.
    EXPECT_EQ(card.state().exceptions, 5u);
    EXPECT_EQ(card.state().writes, 0u);
    // A subrange of the health registers is on the map.
    ASSERT_EQ(modbus_read_registers(mb.get(), 3, 1, regs), 1);
    EXPECT_EQ(regs[0], 1);
}

TEST(TcpCardSimFaults, WrongReportedUnitAndDriverFaultShowInTheHealthRegisters) {
    TcpCardSim card(3);
    card.set_reported_unit(4);
    card.set_driver_fault(true);
    LibmodbusTcp mb(card.port(), 3);
    ASSERT_NE(mb.get(), nullptr);
    std::uint16_t regs[3] = {};
    ASSERT_EQ(modbus_read_registers(mb.get(), 1, 3, regs), 3);
    // The client still addresses unit 3 and is answered, but register 1 now reports 4.
    EXPECT_EQ(regs[0], 4);
    EXPECT_EQ(regs[2], 0);
}

TEST(TcpCardSimFaults, ReadBackDiffersForTheNextReadsOnlyThenTellsTheTruth) {
    TcpCardSim card(1);
    LibmodbusTcp mb(card.port(), 1);
    ASSERT_NE(mb.get(), nullptr);
    ASSERT_EQ(write_mask(mb.get(), 0x01), 8);
    // The XOR applies to the next single read only: 0x01 ^ 0x02 reads as 0x03, then the truth
    // returns.
    card.set_readback_xor(0x02, 1);
    EXPECT_EQ(read_mask(mb.get()), 0x03);
    EXPECT_EQ(read_mask(mb.get()), 0x01);
    // Without a count the XOR stays for every later read.
    card.set_readback_xor(0x80);  // for good
    EXPECT_EQ(read_mask(mb.get()), 0x81);
    EXPECT_EQ(read_mask(mb.get()), 0x81);
    EXPECT_EQ(card.state().coils, 0x01);
}

TEST(TcpCardSimFaults, DropEveryNthRequestAppliesItAndClosesTheConnection) {
    TcpCardSim card(1);
    card.set_drop_every(2);
    {
        LibmodbusTcp mb(card.port(), 1);
        ASSERT_NE(mb.get(), nullptr);
        ASSERT_EQ(write_mask(mb.get(), 0x10), 8);
        // The second request is applied (coils become 0x20, two writes) but the connection closes
        // before the reply, so the client sees -1.
        EXPECT_EQ(write_mask(mb.get(), 0x20), -1);
        EXPECT_EQ(card.state().coils, 0x20);
        EXPECT_EQ(card.state().writes, 2u);
    }
    LibmodbusTcp again(card.port(), 1);  // the next connection is accepted
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(read_mask(again.get()), 0x20);
}

TEST(TcpCardSimFaults, WrongTransactionIdAndNoReply) {
    TcpCardSim card(1);
    card.set_wrong_transaction_id(true);
    {
        RawTcpPeer raw(card.port());
        raw.send(Bytes{0x12, 0x34, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 8});
        // The reply carries transaction id 0x1235, one above the request's. Length 4 covers unit,
        // function, byte count 1 and coils 0x00.
        EXPECT_EQ(raw.receive(10, 2000ms), (Bytes{0x12, 0x35, 0, 0, 0, 4, 1, 0x01, 0x01, 0x00}));
    }
    {
        LibmodbusTcp mb(card.port(), 1);
        ASSERT_NE(mb.get(), nullptr);
        EXPECT_EQ(write_mask(mb.get(), 0x0F), -1);  // libmodbus rejects the mismatched id
        // The card applies the write even though the client rejects the reply.
        EXPECT_EQ(card.state().coils, 0x0F);
    }
    card.set_wrong_transaction_id(false);
    card.set_no_reply(true);
    LibmodbusTcp mb(card.port(), 1);
    ASSERT_NE(mb.get(), nullptr);
    modbus_set_response_timeout(mb.get(), 0, 200000);
    EXPECT_EQ(write_mask(mb.get(), 0xF0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The write lands without any reply. wait_for polls the condition for up to two seconds.
    EXPECT_TRUE(card.wait_for([&] { return card.state().coils == 0xF0; }, 2000ms));
}

TEST(TcpCardSimFaults, ByteSegmentsArriveOneByteAtATime) {
    TcpCardSim card(1);
    card.set_byte_segments(true);
    RawTcpPeer raw(card.port());
    raw.send(Bytes{0, 3, 0, 0, 0, 6, 1, 0x03, 0, 1, 0, 3});
    std::vector<std::size_t> chunks;
    const Bytes got = raw.receive(15, 5000ms, &chunks);
    // 15 bytes make up the reply: a 7-byte MBAP header (length 9), the function code, byte count
    // 6, then unit 1, the port big-endian and flag 1.
    EXPECT_EQ(got, (Bytes{0, 3, 0, 0, 0, 9, 1, 0x03, 6, 0, 1, static_cast<std::uint8_t>(card.port() >> 8),
                          static_cast<std::uint8_t>(card.port() & 0xFF), 0, 1}));
    // Each byte leaves in its own segment about 1 ms apart, so the reply spans 14 ms and comes in
    // several pieces; a busy machine may hand the reader a few bytes at once.
    EXPECT_GT(chunks.size(), 1u);
}

TEST(TcpCardSimRaw, MbapIsCheckedAndTheUnitIdEchoed) {
    TcpCardSim card(1);
    {
        RawTcpPeer raw(card.port());
        // The worked exchange of a coil write with mask 0x05, but to unit 9: answered as unit 9.
        raw.send(Bytes{0, 2, 0, 0, 0, 8, 9, 0x0F, 0, 0, 0, 8, 1, 0x05});
        EXPECT_EQ(raw.receive(12, 2000ms), (Bytes{0, 2, 0, 0, 0, 6, 9, 0x0F, 0, 0, 0, 8}));
    }
    {
        RawTcpPeer raw(card.port());
        raw.send(Bytes{0, 1, 0, 1, 0, 6, 1, 0x01, 0, 0, 0, 8});  // protocol id 1 is not Modbus
        EXPECT_TRUE(raw.receive(1, 2000ms).empty());
        EXPECT_TRUE(raw.closed_by_peer());
    }
    {
        RawTcpPeer raw(card.port());
        raw.send(Bytes{0, 1, 0, 0, 0x01, 0x00, 1});  // length 256: longer than any PDU
        EXPECT_TRUE(raw.receive(1, 2000ms).empty());
        EXPECT_TRUE(raw.closed_by_peer());
    }
    // Only the valid first exchange counts. The two malformed headers close the connection without
    // being counted as requests.
    EXPECT_EQ(card.state().writes, 1u);
    EXPECT_EQ(card.state().requests, 1u);
}

TEST(TcpCardSim, ManyCardsComeAndGoEvenWithAClientConnected) {
    // Twenty cards are built and destroyed while a client still holds a connection. Every other
    // round first completes a coil read, whose reply is 10 bytes.
    for (int i = 0; i < 20; ++i) {
        TcpCardSim card(1);
        RawTcpPeer raw(card.port());
        if (i % 2 == 0) {
            raw.send(Bytes{0, 1, 0, 0, 0, 6, 1, 0x01, 0, 0, 0, 8});
            EXPECT_EQ(raw.receive(10, 2000ms).size(), 10u);
        }
    }
}

}  // namespace
}  // namespace velmora
