#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/traffic_log.hpp"

namespace velmora {

// Records one Modbus TCP connection: each request as sent, and the received bytes cut into
// messages by their MBAP length, the way the client reads them. A message whose transaction
// or unit id is not the request's, and bytes that cannot be a message (a bad header, a
// connection closed half-way) are logged as discarded. One instance per connection; the
// client that owns the connection is its only caller.
class TcpTrafficTap {
public:
    explicit TcpTrafficTap(TrafficLog& log) : log_(log) {}

    void sent(std::span<const std::uint8_t> bytes, double time_s);
    void received(std::span<const std::uint8_t> bytes, double time_s);
    // Logs held bytes as discarded (connection closed, or the client gave up on them).
    void flush();

    std::size_t held() const { return rx_.size(); }

private:
    void log_rx(TrafficMark mark, std::size_t size);

    TrafficLog& log_;
    std::uint8_t request_head_[7] = {};  // MBAP of the last request
    bool has_request_ = false;
    double request_time_s_ = -1.0;
    std::vector<std::uint8_t> rx_;
    double rx_time_s_ = 0.0;
};

}  // namespace velmora
