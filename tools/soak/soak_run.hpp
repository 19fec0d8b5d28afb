#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct SoakOptions {
    double seconds = 60.0;
    int rtu_baud = 115200;
    // One dropped RTU reply (the card applies the write, its reply is lost) every this many seconds.
    // A lost reply keeps that card's next confirmation waiting until no late reply can come
    // (reply deadline, retry delay and REPLY_HORIZON_S, about 2.9 s); drops come further apart
    // than that, or a write would meet a second drop while it waits and fail three times.
    double rtu_drop_period_s = 4.0;
    // Every late_period_s the cards answer late_delay_s late for late_length_s: later than usual,
    // still inside the tool's reply deadline.
    double late_period_s = 5.0;
    double late_length_s = 1.0;
    double late_delay_s = 0.3;
    // The TCP card closes each connection unanswered at its Nth request (applied first).
    int tcp_drop_every = 7;
    // Resident size is sampled this often once the warm-up (the first fifth of the run, 5 s to
    // 60 s) is over; the growth per minute fitted to the samples must stay under the limit.
    // A pane document that kept every line ever logged grew about 1 MB a minute here; the
    // window at rest on its capped panes grows by less than a tenth of that.
    double rss_sample_period_s = 2.0;
    double rss_growth_limit_mb_per_min = 0.4;
    // Growth is only judged over at least this much time after the warm-up: over a shorter
    // window one step of the allocator weighs as much as a steady leak.
    double rss_min_judged_s = 30.0;
};

// Resident size sampled during a run: seconds since the start, KiB; and the bytes that the
// allocator holds for live allocations at that moment (-1 where it cannot tell), which tells
// a growth of live objects from memory the allocator keeps after they are freed.
struct RssSample {
    double at_s;
    long kib;
    long long heap_in_use = -1;
};

// Bytes in live heap allocations (glibc's own count), or -1 where it cannot be read.
long long heap_in_use_bytes();

// Least-squares slope of the samples in MB per minute; 0 with fewer than two samples or no
// spread in time.
double rss_growth_mb_per_min(const std::vector<RssSample>& samples);

// What the window showed, what the cards really did, and every identity that failed.
struct SoakReport {
    double seconds = 0.0;
    // As the window shows them (bound texts of the two tabs).
    long long rtu_successful = 0, rtu_errors = 0, rtu_cycles = 0;
    long long tcp_successful = 0, tcp_errors = 0, tcp_cycles = 0;
    // Ground truth of the virtual cards.
    std::uint64_t rtu_card_writes = 0, rtu_replies_dropped = 0, rtu_drops_injected = 0;
    // Writes sent again because their ack could have been a lost reply coming late, and
    // counted attempts that a stop left unconfirmed while waiting for a trustworthy ack.
    std::uint64_t rtu_resends = 0, rtu_unconfirmed_at_stop = 0;
    std::uint64_t tcp_card_writes = 0, tcp_connections = 0;
    std::vector<int> rtu_coils_at_end;
    int tcp_coils_at_end = -1;
    int max_log_lines = 0, max_tcp_log_lines = 0;
    long rss_after_warmup_kib = 0, rss_at_end_kib = 0, hwm_at_end_kib = 0;
    double warmup_s = 0.0;
    std::vector<RssSample> rss_samples;  // from the end of the warm-up to the stop
    double rss_growth_limit_mb_per_min = 0.0;
    bool rss_growth_judged = false;  // false when the run after the warm-up was too short
    std::vector<std::string> failures;

    bool ok() const { return failures.empty(); }
    double rss_growth_mb() const { return (rss_at_end_kib - rss_after_warmup_kib) / 1024.0; }
    double rss_growth_mb_per_min() const { return velmora::rss_growth_mb_per_min(rss_samples); }
    std::string summary() const;
    std::string json() const;
};

// Both relay sequences of the real window at pause 0 against virtual cards with faults on, for
// a set time; then a stop with the final switch-off, and the window's counters compared with
// the cards' ground truth. Needs a QApplication; runs its own event loop.
class SoakRun {
public:
    explicit SoakRun(SoakOptions options) : options_(options) {}
    SoakReport run();

private:
    SoakOptions options_;
};

}  // namespace velmora
