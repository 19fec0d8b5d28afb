/*
 * Times one exchange. drain() stamps when the request left, each later read() restamps the reply,
 * and write() clears both marks for the next request. response_s() subtracts the two stamps.
 */
#include "rtu/response_timing_port.hpp"

#include "common/timing.hpp"

namespace velmora {

ResponseTimingPort::ResponseTimingPort(SerialPort& port, Clock clock)
    : port_(port), clock_(clock ? clock : &monotonic_s) {}

std::optional<double> ResponseTimingPort::response_s() const {
    if (!drained_ || !read_) return std::nullopt;
    return read_at_ - drained_at_;
}

std::vector<std::uint8_t> ResponseTimingPort::read(std::size_t n) {
    std::vector<std::uint8_t> bytes = port_.read(n);
    // Reads before any drain are not timed. After a drain the last read wins, so the time ends at
    // the chunk that completed the reply.
    if (drained_) {
        read_at_ = clock_();
        read_ = true;
    }
    return bytes;
}

void ResponseTimingPort::write(std::span<const std::uint8_t> data) {
    // A new request: whatever was timed belongs to the exchange before it.
    drained_ = read_ = false;
    port_.write(data);
}

void ResponseTimingPort::drain() {
    port_.drain();
    drained_at_ = clock_();
    drained_ = true;
    read_ = false;
}

}  // namespace velmora
