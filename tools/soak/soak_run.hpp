#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct SoakOptions {
    double seconds = 60.0;
    int rtu_baud = 115200;
    // One dropped RTU reply (the card applies the write, its reply is lost) every this many seconds.
    double rtu_drop_period_s = 2.0;
    // Every late_period_s the cards answer late_delay_s late for late_length_s: later than usual,
    // still inside the tool's reply deadline.
    double late_period_s = 5.0;
    double late_length_s = 1.0;
    double late_delay_s = 0.3;
    // The TCP card closes each connection unanswered at its Nth request (applied first).
    int tcp_drop_every = 7;
};

// What the window showed, what the cards really did, and every identity that failed.
struct SoakReport {
    double seconds = 0.0;
    // As the window shows them (bound texts of the two tabs).
    long long rtu_successful = 0, rtu_errors = 0, rtu_cycles = 0;
    long long tcp_successful = 0, tcp_errors = 0, tcp_cycles = 0;
    // Ground truth of the virtual cards.
    std::uint64_t rtu_card_writes = 0, rtu_replies_dropped = 0, rtu_drops_injected = 0;
    std::uint64_t tcp_card_writes = 0, tcp_connections = 0;
    std::vector<int> rtu_coils_at_end;
    int tcp_coils_at_end = -1;
    int max_log_lines = 0, max_tcp_log_lines = 0;
    long rss_after_warmup_kib = 0, rss_at_end_kib = 0, hwm_at_end_kib = 0;
    std::vector<std::string> failures;

    bool ok() const { return failures.empty(); }
    double rss_growth_mb() const { return (rss_at_end_kib - rss_after_warmup_kib) / 1024.0; }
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
