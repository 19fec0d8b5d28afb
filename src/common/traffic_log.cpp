/*
 * Keeps one fixed ring per channel behind its own mutex: append writes at next and numbers entries
 * consecutively, and take_since maps a sequence number back to a slot to copy what a reader has
 * not seen. Both clocks are read once at construction, so stamps convert by offset.
 */
#include "common/traffic_log.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/timing.hpp"

namespace velmora {

// A capacity of 0 becomes 1, so the modulo in append never divides by zero.
TrafficLog::TrafficLog(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      wall_at_start_s_(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()),
      monotonic_at_start_s_(monotonic_s()) {
    rtu_.entries.resize(capacity_);
    tcp_.entries.resize(capacity_);
}

void TrafficLog::append(TrafficChannel channel, TrafficDirection direction, TrafficMark mark,
                        std::span<const std::uint8_t> bytes, double time_s, double since_request_ms) {
    Ring& r = ring(channel);
    std::lock_guard lock(r.mu);
    std::size_t offset = 0;
    // A do-while, so an empty buffer still stores one zero-size entry; a 600-byte run becomes
    // entries of 260, 260 and 80 bytes with consecutive seqs.
    do {
        const std::size_t n = std::min(bytes.size() - offset, TRAFFIC_ENTRY_BYTES);
        TrafficEntry* slot = &r.entries[r.next];
        r.next = (r.next + 1) % capacity_;
        if (r.held < capacity_) ++r.held;
        slot->seq = ++r.last_seq;
        slot->time_s = time_s;
        slot->since_request_ms = since_request_ms;
        slot->channel = channel;
        slot->direction = direction;
        slot->mark = mark;
        slot->size = static_cast<std::uint16_t>(n);
        if (n != 0) std::memcpy(slot->bytes.data(), bytes.data() + offset, n);
        offset += n;
    } while (offset < bytes.size());
}

std::uint64_t TrafficLog::take_since(TrafficChannel channel, std::uint64_t after_seq, std::vector<TrafficEntry>& out,
                                     std::size_t max_count) const {
    const Ring& r = ring(channel);
    out.clear();
    std::lock_guard lock(r.mu);
    const std::size_t held = r.held;
    if (r.last_seq <= after_seq || held == 0) return 0;
    // Sequence numbers are consecutive, so with capacity 4 and last_seq 10 the ring holds 7..10;
    // after_seq 5 gives from 7 and one lost (seq 6).
    const std::uint64_t first_held = r.last_seq - held + 1;
    std::uint64_t from = std::max(after_seq + 1, first_held);
    if (r.last_seq - from + 1 > max_count) from = r.last_seq - max_count + 1;
    const std::uint64_t lost = from - (after_seq + 1);
    // The oldest entry sits at `next` once the ring has wrapped, at 0 before.
    const std::size_t oldest = held < capacity_ ? 0 : r.next;
    const std::size_t count = static_cast<std::size_t>(r.last_seq - from + 1);
    // Slot of seq `from`: its offset past the oldest slot, modulo held, which equals capacity once
    // wrapped and needs no wrap before.
    const std::size_t start = (oldest + static_cast<std::size_t>(from - first_held)) % held;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(r.entries[(start + i) % held]);
    return lost;
}

std::size_t TrafficLog::size(TrafficChannel channel) const {
    const Ring& r = ring(channel);
    std::lock_guard lock(r.mu);
    return r.held;
}

std::uint64_t TrafficLog::last_seq(TrafficChannel channel) const {
    const Ring& r = ring(channel);
    std::lock_guard lock(r.mu);
    return r.last_seq;
}

}  // namespace velmora
