#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace velmora {

enum class TrafficChannel : std::uint8_t { Rtu, Tcp };
enum class TrafficDirection : std::uint8_t { Tx, Rx };

// What a run of received bytes was to the exchange it arrived in.
enum class TrafficMark : std::uint8_t {
    Request,    // a frame we sent
    Reply,      // the reply the locator (or the TCP client) took
    Echo,       // the adapter hearing our own request
    OtherCard,  // a well-formed frame of another slave id
    BadCrc,     // shaped like the awaited reply, but its CRC fails
    Discarded,  // anything else: noise, late or cut-off bytes
};

// Longest Modbus frame (RTU FC03 reply with byte count 255, or a TCP ADU); longer runs of
// noise are stored as several entries.
inline constexpr std::size_t TRAFFIC_ENTRY_BYTES = 260;
inline constexpr std::size_t TRAFFIC_RING_SIZE = 10000;

// One captured frame or run of bytes. The bytes live inside the entry so that an append
// never allocates once the ring is full.
struct TrafficEntry {
    std::uint64_t seq = 0;           // 1, 2, ... per channel, in the order of capture
    double time_s = 0.0;             // monotonic clock
    double since_request_ms = -1.0;  // received bytes: time since the request they answer; -1 none
    TrafficChannel channel = TrafficChannel::Rtu;
    TrafficDirection direction = TrafficDirection::Tx;
    TrafficMark mark = TrafficMark::Request;
    std::uint16_t size = 0;
    std::array<std::uint8_t, TRAFFIC_ENTRY_BYTES> bytes{};

    std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
};

// The capture of both transports: one ring per channel keeping the newest `capacity`
// entries. Jobs append on their own threads (a short copy under the channel's lock); the
// window takes what is new in one call per pump run.
class TrafficLog {
public:
    explicit TrafficLog(std::size_t capacity = TRAFFIC_RING_SIZE);
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // The "Capturar" switch; the capturing port and socket skip all work while it is off.
    void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    // Stores `bytes` (split into several entries when longer than one entry holds).
    void append(TrafficChannel channel, TrafficDirection direction, TrafficMark mark,
                std::span<const std::uint8_t> bytes, double time_s, double since_request_ms = -1.0);

    // Copies the entries of `channel` with seq > `after_seq` that the ring still holds, at
    // most the newest `max_count`, into `out` (replacing its contents), oldest first. Returns
    // how many newer entries were not copied: dropped by the ring already, or beyond the count.
    std::uint64_t take_since(TrafficChannel channel, std::uint64_t after_seq, std::vector<TrafficEntry>& out,
                             std::size_t max_count = SIZE_MAX) const;

    std::size_t size(TrafficChannel channel) const;
    std::uint64_t last_seq(TrafficChannel channel) const;
    std::size_t capacity() const { return capacity_; }

    // Wall-clock seconds since the Unix epoch for a monotonic reading, so that the view can
    // print local time while the capture stamps stay immune to clock changes.
    double wall_time_s(double monotonic_s) const { return wall_at_start_s_ + (monotonic_s - monotonic_at_start_s_); }

private:
    struct Ring {
        mutable std::mutex mu;              // guards everything below
        std::vector<TrafficEntry> entries;  // allocated and touched once, so memory stays flat
        std::size_t held = 0;
        std::size_t next = 0;  // slot of the next entry
        std::uint64_t last_seq = 0;
    };

    Ring& ring(TrafficChannel channel) { return channel == TrafficChannel::Rtu ? rtu_ : tcp_; }
    const Ring& ring(TrafficChannel channel) const { return channel == TrafficChannel::Rtu ? rtu_ : tcp_; }

    const std::size_t capacity_;
    std::atomic<bool> enabled_{true};
    double wall_at_start_s_;
    double monotonic_at_start_s_;
    Ring rtu_;
    Ring tcp_;
};

}  // namespace velmora
