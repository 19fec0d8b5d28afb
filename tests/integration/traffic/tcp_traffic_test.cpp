/*
 * Checks, against a virtual card on loopback, that the Modbus TCP client writes its exchanges into
 * a TrafficLog. Each test starts a TcpCardSim, hands the client the log with set_traffic, runs
 * requests, closes, and then reads the Tcp channel back through seen(), which keeps each entry's
 * direction, mark, row text and time since its request. The cases cover replies split into
 * one-byte segments, a reply with the wrong transaction id, and when recording starts and pauses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsim/tcp_card_sim.hpp"
#include "common/errors.hpp"
#include "jobs/traffic_feed.hpp"
#include "tcp/modbus_tcp_client.hpp"

namespace velmora {
namespace {

struct Seen {
    TrafficDirection direction;
    TrafficMark mark;
    std::string detalle;
    double since_ms;
};

std::vector<Seen> seen(const TrafficLog& log) {
    std::vector<TrafficEntry> entries;
    // Starting after sequence 0 takes the Tcp entries recorded so far, oldest first.
    log.take_since(TrafficChannel::Tcp, 0, entries);
    std::vector<Seen> out;
    for (const TrafficEntry& e : entries)
        out.push_back({e.direction, e.mark, make_traffic_row(e, log).detalle, e.since_request_ms});
    return out;
}

// A real socket on loopback to the virtual card, its replies cut into one-byte segments: each
// request and each reply is one entry, in order, the reply with its time since the request.
TEST(TcpTrafficOnLoopback, EachRequestAndReplyIsOneEntryWhateverTheSegments) {
    TcpCardSim card(1, 0);
    card.set_byte_segments(true);
    TrafficLog log;
    ModbusTcpClient client(card.host(), card.port(), 1, 1.5);
    client.set_traffic(log);
    client.connect();
    client.read_holding_registers(1, 3);
    client.write_relay_mask(0x05);
    client.verify_relay_mask(0x05);
    client.close();

    const auto s = seen(log);
    // Transaction ids go 1, 2, 3, one per request, and each reply repeats its request's id. The
    // middle value of the three registers read from address 1 is the card's port, so that text is
    // built from card.port().
    const std::vector<std::string> expected = {
        "tid 1 unidad 1 FC03 leer 3 registros desde 1",
        "tid 1 unidad 1 respuesta FC03 valores 1 " + std::to_string(card.port()) + " 1",
        "tid 2 unidad 1 FC15 mascara 0x05",
        "tid 2 unidad 1 respuesta FC15",
        "tid 3 unidad 1 FC01 leer 8 coils",
        "tid 3 unidad 1 respuesta FC01 coils 0x05",
    };
    ASSERT_EQ(s.size(), expected.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].detalle, expected[i]) << i;
        // Requests sit at even positions and replies at odd ones: each exchange adds one Tx entry
        // and then one Rx entry, even though the reply arrived one byte at a time.
        EXPECT_EQ(s[i].direction, i % 2 == 0 ? TrafficDirection::Tx : TrafficDirection::Rx) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(s[i].mark, TrafficMark::Reply) << i;
            EXPECT_GE(s[i].since_ms, 0.0) << i;
            EXPECT_LT(s[i].since_ms, 1500.0) << i;
        }
    }
}

TEST(TcpTrafficOnLoopback, AReplyTheClientRejectsIsMarkedDiscarded) {
    TcpCardSim card(1, 0);
    card.set_wrong_transaction_id(true);
    TrafficLog log;
    ModbusTcpClient client(card.host(), card.port(), 1, 1.5);
    client.set_traffic(log);
    client.connect();
    EXPECT_THROW(client.read_relay_mask(), ModbusTcpError);
    // The client stops at the header; the rest of the reply goes with the connection.
    client.close();
    const auto s = seen(log);
    // At least two entries, since the rejected reply may be logged in more than one piece; each
    // entry after the request must be a discarded Rx.
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0].detalle, "tid 1 unidad 1 FC01 leer 8 coils");
    for (std::size_t i = 1; i < s.size(); ++i) {
        EXPECT_EQ(s[i].direction, TrafficDirection::Rx);
        EXPECT_EQ(s[i].mark, TrafficMark::Discarded) << s[i].detalle;
    }
    EXPECT_NE(s[1].detalle.find("(descartada)"), std::string::npos) << s[1].detalle;
}

TEST(TcpTrafficOnLoopback, RecordedOnlyOnceAClientHasTheLogAndWhileCaptureIsOn) {
    TcpCardSim card(1, 0);
    TrafficLog log;
    ModbusTcpClient late(card.host(), card.port(), 1, 1.5);
    late.connect();
    late.write_relay_mask(0x01);  // no log yet: nothing recorded
    late.set_traffic(log);        // given on an open connection: from the next exchange on
    late.write_relay_mask(0x04);
    late.close();
    ModbusTcpClient switched_off(card.host(), card.port(), 1, 1.5);
    switched_off.set_traffic(log);
    log.set_enabled(false);
    switched_off.connect();
    switched_off.write_relay_mask(0x02);
    log.set_enabled(true);
    // The first client's unrecorded write used tid 1, so its recorded write is tid 2. The second
    // client's write made while capture was off also took tid 1, so both recorded writes show tid
    // 2.
    switched_off.write_relay_mask(0x03);
    switched_off.close();
    const auto s = seen(log);
    std::vector<std::string> texts;
    for (const Seen& x : s) texts.push_back(x.detalle);
    EXPECT_EQ(texts, (std::vector<std::string>{"tid 2 unidad 1 FC15 mascara 0x04", "tid 2 unidad 1 respuesta FC15",
                                               "tid 2 unidad 1 FC15 mascara 0x03", "tid 2 unidad 1 respuesta FC15"}));
}

}  // namespace
}  // namespace velmora
