#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/traffic_log.hpp"

namespace velmora {

// Cuts the byte stream of the RS-485 port into traffic entries the way the reply locator
// sees it: after a request, received bytes are held until the locator's scan would take a
// reply (same window, function codes and CRC test); the reply is logged with its time since
// the request, and the bytes before and after it are logged as what they were (echo of the
// request, another card's frame, a frame of ours with a bad CRC, or just discarded bytes).
// Bytes that no reply claims are logged when the port discards its input, changes rate or
// closes. One instance belongs to one port; the caller serialises its use (serial_lock).
class RtuTrafficSplitter {
public:
    explicit RtuTrafficSplitter(TrafficLog& log) : log_(log) {}

    // A frame left the port at `time_s`: held bytes are logged first, then the frame.
    void sent(std::span<const std::uint8_t> frame, double time_s);
    // Bytes the port delivered at `time_s`.
    void received(std::span<const std::uint8_t> bytes, double time_s);
    // Logs every held byte as passed over.
    void flush();
    // The locator stopped waiting: held bytes are logged, and a reply arriving later is
    // passed over like any other late byte.
    void give_up();
    // Forgets everything without logging (the capture was switched off).
    void reset();

    std::size_t held() const { return rx_.size(); }

private:
    struct Match {
        TrafficMark mark;
        std::size_t length;
    };

    // Start and length of the reply the locator would return now, length 0 when none.
    std::pair<std::size_t, std::size_t> locate() const;
    Match match_at(std::size_t i, std::size_t end) const;
    void log_passed_over(std::size_t from, std::size_t to);
    void log_rx(TrafficMark mark, std::size_t from, std::size_t to);
    void drop_front(std::size_t count);

    TrafficLog& log_;
    std::vector<std::uint8_t> request_;
    double request_time_s_ = -1.0;
    // What the locator waits for after the request; `awaiting_` false after a broadcast, a
    // request we do not know, or once the reply has been taken.
    bool awaiting_ = false;
    std::uint8_t slave_id_ = 0;
    std::uint8_t normal_code_ = 0;
    std::uint8_t exception_code_ = 0;
    std::size_t normal_length_ = 0;  // 0: carried by the byte count (FC03)
    std::size_t window_ = 0;
    std::vector<std::uint8_t> rx_;
    std::vector<double> rx_time_;  // arrival of each held byte
};

}  // namespace velmora
