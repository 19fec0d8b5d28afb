// The traffic capture fed arbitrary bytes from a card. Input layout:
//   byte 0      bit 0: transport (0 RTU, 1 TCP); bits 1-7: length L of the request
//   L bytes     the request we "sent"
//   the rest    received bytes, cut into reads: each read is prefixed by one byte whose low
//               nibble + 1 is its length
// Invariants: every received byte is logged exactly once and in order (nothing lost, nothing
// invented), what is held never passes the locator's buffer cap (RTU) or one message (TCP), an
// RTU reply is a valid frame of the addressed card, at most one reply per request, and the
// decoded texts are produced for every entry without reading past it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/traffic_log.hpp"
#include "fuzz_check.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"
#include "rtu/rtu_traffic_splitter.hpp"
#include "rtu/rtu_traffic_text.hpp"
#include "tcp/tcp_traffic_tap.hpp"
#include "tcp/tcp_traffic_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool tcp = (data[0] & 1) != 0;
    const std::size_t request_length = data[0] >> 1;
    if (size < 1 + request_length) return 0;
    const std::span<const std::uint8_t> request(data + 1, request_length);
    velmora::TrafficLog log(4096);
    velmora::RtuTrafficSplitter splitter(log);
    velmora::TcpTrafficTap tap(log);
    std::vector<std::uint8_t> delivered;
    double t = 1.0;
    if (tcp) {
        tap.sent(request, t);
    } else {
        splitter.sent(request, t);
    }
    std::size_t i = 1 + request_length;
    while (i < size) {
        const std::size_t n = std::min<std::size_t>((data[i] & 0x0F) + 1, size - i - 1);
        ++i;
        if (n == 0) break;
        const std::span<const std::uint8_t> piece(data + i, n);
        delivered.insert(delivered.end(), piece.begin(), piece.end());
        t += 0.001;
        if (tcp) {
            tap.received(piece, t);
            FUZZ_CHECK(tap.held() <= 6 + 254);
        } else {
            splitter.received(piece, t);
            FUZZ_CHECK(splitter.held() <= velmora::LOCATOR_BUFFER_CAP);
        }
        i += n;
    }
    if (tcp) {
        tap.flush();
    } else {
        splitter.flush();
    }

    const auto channel = tcp ? velmora::TrafficChannel::Tcp : velmora::TrafficChannel::Rtu;
    std::vector<velmora::TrafficEntry> entries;
    FUZZ_CHECK(log.take_since(channel, 0, entries) == 0);
    FUZZ_CHECK(!entries.empty() && entries[0].direction == velmora::TrafficDirection::Tx);
    std::vector<std::uint8_t> logged;
    int replies = 0;
    for (std::size_t k = 1; k < entries.size(); ++k) {
        const velmora::TrafficEntry& e = entries[k];
        FUZZ_CHECK(e.direction == velmora::TrafficDirection::Rx);
        FUZZ_CHECK(e.size > 0);
        FUZZ_CHECK(e.since_request_ms >= 0);
        logged.insert(logged.end(), e.data().begin(), e.data().end());
        if (e.mark == velmora::TrafficMark::Reply) {
            ++replies;
            if (!tcp) {
                FUZZ_CHECK(request.size() >= 2 && e.data()[0] == request[0] && velmora::crc_ok(e.data()));
            }
        }
        const auto text = tcp ? velmora::describe_tcp_traffic(e.data(), e.direction, e.mark)
                              : velmora::describe_rtu_traffic(e.data(), e.direction, e.mark);
        FUZZ_CHECK(!text.empty());
    }
    FUZZ_CHECK(logged == delivered);
    if (!tcp) FUZZ_CHECK(replies <= 1);
    return 0;
}
