/*
 * Tests TcpTrafficTap, which takes the bytes sent and received on a Modbus TCP connection, with
 * their times, and logs them into the TCP channel of a TrafficLog. It cuts the received bytes into
 * messages by their MBAP header. Table cases send one read request, feed the reply in pieces,
 * optionally flush at close, and compare labelled dumps. A second test shows that a partial reply
 * still held when the next request is sent gets logged as discarded before that request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.hpp"
#include "support/hex_bytes.hpp"
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;

struct TapCase {
    const char* name;
    std::string request;
    std::vector<std::string> pieces;  // as the socket returned them
    // Only then is flush() called, standing for the end of the connection.
    bool closed;                      // the connection ends after the pieces
    std::vector<std::string> expected;
};

TEST(TcpTrafficTap, ReceivedBytesAreCutIntoMessagesByTheirHeader) {
    const std::string read = "00 01 00 00 00 06 01 01 00 00 00 08";
    const std::string reply = "00 01 00 00 00 04 01 01 01 05";
    // A reply counts only when its transaction id and unit id match the request. The length-255
    // header is discarded at once rather than waited for, since held() must be zero without a
    // flush.
    const TapCase cases[] = {
        {"whole_reply", read, {reply}, false, {"TX request: " + read, "RX reply: " + reply}},
        {"one_byte_at_a_time",
         read,
         {"00", "01", "00", "00", "00", "04", "01", "01", "01", "05"},
         false,
         {"TX request: " + read, "RX reply: " + reply}},
        {"another_transaction_id",
         read,
         {"00 07 00 00 00 04 01 01 01 05"},
         false,
         {"TX request: " + read, "RX discarded: 00 07 00 00 00 04 01 01 01 05"}},
        {"another_unit_id",
         read,
         {"00 01 00 00 00 04 02 01 01 05"},
         false,
         {"TX request: " + read, "RX discarded: 00 01 00 00 00 04 02 01 01 05"}},
        {"header_with_length_255",
         read,
         {"00 01 00 00 00 FF 01"},
         false,
         {"TX request: " + read, "RX discarded: 00 01 00 00 00 FF 01"}},
        {"closed_mid_reply",
         read,
         {"00 01 00 00 00 04 01 01"},
         true,
         {"TX request: " + read, "RX discarded: 00 01 00 00 00 04 01 01"}},
        {"duplicated_reply",
         read,
         {reply + " " + reply},
         false,
         {"TX request: " + read, "RX reply: " + reply, "RX reply: " + reply}},
    };
    for (const TapCase& c : cases) {
        TrafficLog log;
        TcpTrafficTap tap(log);
        tap.sent(hex_bytes(c.request), 10.0);
        // Each piece is stamped 1 ms after the previous one, starting at 10.002. A reply completed
        // by the last of ten one-byte pieces is stamped 10.011, which is 11 ms after the request.
        double t = 10.001;
        for (const std::string& piece : c.pieces) tap.received(hex_bytes(piece), t += 0.001);
        // The flush pushes out the bytes still held from a cut reply as a discarded entry.
        if (c.closed) tap.flush();
        std::vector<TrafficEntry> entries;
        log.take_since(TrafficChannel::Tcp, 0, entries);
        std::vector<std::string> got;
        for (const TrafficEntry& e : entries) {
            got.push_back(std::string(e.direction == TrafficDirection::Tx ? "TX " : "RX ") +
                          (e.mark == TrafficMark::Request ? "request"
                           : e.mark == TrafficMark::Reply ? "reply"
                                                          : "discarded") +
                          ": " + byte_dump(e.data()));
            if (e.direction == TrafficDirection::Rx) {
                // Stamped at the piece that completed it, counted from the request.
                EXPECT_NEAR(e.since_request_ms, (e.time_s - 10.0) * 1000.0, 1e-6) << c.name;
            }
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // No bytes remain held after any case, whether they were logged as a reply or discarded.
        EXPECT_EQ(tap.held(), 0u) << c.name;
    }
}

TEST(TcpTrafficTap, HeldBytesOfALostReplyAreLoggedBeforeTheNextRequest) {
    TrafficLog log;
    TcpTrafficTap tap(log);
    tap.sent(hex_bytes("00 01 00 00 00 06 01 01 00 00 00 08"), 1.0);
    // Three bytes at 1.5 s cannot complete a header, so they stay held until the next sent().
    tap.received(hex_bytes("00 01 00"), 1.5);
    tap.sent(hex_bytes("00 02 00 00 00 06 01 01 00 00 00 08"), 2.0);
    std::vector<TrafficEntry> entries;
    log.take_since(TrafficChannel::Tcp, 0, entries);
    // The entries are the first request, the discarded bytes, and the second request, in that
    // order.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].mark, TrafficMark::Discarded);
    EXPECT_EQ(byte_dump(entries[1].data()), "00 01 00");
    // Measured from the first request: (1.5 - 1.0) x 1000 = 500 ms.
    EXPECT_NEAR(entries[1].since_request_ms, 500.0, 1e-6);
    EXPECT_EQ(byte_dump(entries[2].data()), "00 02 00 00 00 06 01 01 00 00 00 08");
}

}  // namespace
}  // namespace velmora
