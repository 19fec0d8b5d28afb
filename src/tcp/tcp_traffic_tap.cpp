/*
 * Splits one connection's received bytes into Modbus TCP messages and logs each against the last
 * request sent. sent() logs leftover received bytes as discarded, keeps the new request's 7-byte
 * header and time, then logs the request. received() appends bytes to a buffer and cuts complete
 * messages off its front by their MBAP length, marking each as a reply or as discarded by its ids.
 * flush() logs whatever is still held as discarded. While the log is disabled, sent() and flush()
 * drop held bytes instead of logging them.
 */
#include "tcp/tcp_traffic_tap.hpp"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::size_t MBAP_SIZE = 7;

}  // namespace

void TcpTrafficTap::sent(std::span<const std::uint8_t> bytes, double time_s) {
    if (!log_.enabled()) {
        // Switched off: nothing held may be matched against a later request.
        rx_.clear();
        has_request_ = false;
        return;
    }
    // Bytes left from the previous exchange are logged before the new request, so they are never
    // matched to it.
    flush();
    // A request shorter than a header leaves nothing to match, so every message after it logs as
    // discarded.
    has_request_ = bytes.size() >= MBAP_SIZE;
    if (has_request_) std::copy_n(bytes.begin(), MBAP_SIZE, request_head_);
    request_time_s_ = time_s;
    log_.append(TrafficChannel::Tcp, TrafficDirection::Tx, TrafficMark::Request, bytes, time_s);
}

void TcpTrafficTap::received(std::span<const std::uint8_t> bytes, double time_s) {
    if (bytes.empty() || !log_.enabled()) return;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    rx_time_s_ = time_s;
    while (rx_.size() >= MBAP_SIZE) {
        const unsigned protocol = (static_cast<unsigned>(rx_[2]) << 8) | rx_[3];
        const unsigned length = (static_cast<unsigned>(rx_[4]) << 8) | rx_[5];
        // The client refuses such a header before it reads any PDU byte.
        if (protocol != 0 || length < 2 || length > 254) {
            // No message boundary can be found after a bad header, so everything held is logged as
            // discarded at once.
            flush();
            return;
        }
        // The length field counts the unit id (byte 6) and the PDU, so a message is 6 + length
        // bytes: length 6 gives 12.
        const std::size_t size = MBAP_SIZE - 1 + length;
        if (rx_.size() < size) return;
        // Transaction id (bytes 0-1) and unit id (byte 6) must be the request's.
        const bool ours =
            has_request_ && rx_[0] == request_head_[0] && rx_[1] == request_head_[1] && rx_[6] == request_head_[6];
        log_rx(ours ? TrafficMark::Reply : TrafficMark::Discarded, size);
    }
}

void TcpTrafficTap::flush() {
    if (!log_.enabled()) {
        rx_.clear();
        return;
    }
    if (!rx_.empty()) log_rx(TrafficMark::Discarded, rx_.size());
}

void TcpTrafficTap::log_rx(TrafficMark mark, std::size_t size) {
    // Milliseconds from the request to the chunk that completed this message: a request at 2.000 s
    // and a chunk at 2.015 s give 15. It is -1 when no request has been sent.
    const double since = request_time_s_ >= 0 ? (rx_time_s_ - request_time_s_) * 1000.0 : -1.0;
    log_.append(TrafficChannel::Tcp, TrafficDirection::Rx, mark, std::span<const std::uint8_t>(rx_.data(), size),
                rx_time_s_, since);
    // Removes the logged bytes, so the next message starts at the front of the buffer.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace velmora
