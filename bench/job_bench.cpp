// What the TCP relay sequence adds to each confirmed write + read-back around the client's two
// exchanges: the events it hands to the window, the stop signal it looks at, the clock reads
// that time the exchanges and the per-card results.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "common/modbus.hpp"
#include "common/timing.hpp"
#include "jobs/card_results.hpp"

namespace {

using namespace velmora;

// The events of one confirmed relay write, each posted on its own as the job used to (the relay
// under test, the counter with the card's totals, the mask read back), taken by the pump in runs.
void BM_tcp_write_events_posted_one_by_one(benchmark::State& state) {
    EventQueue queue;
    long long n = 0;
    for (auto _ : state) {
        ++n;
        queue.post(ev::TcpRelay{static_cast<int>(n % RELAY_COUNT), static_cast<int>(n % RELAY_COUNT) + 1, RELAY_COUNT});
        queue.post_together(ev::TcpSuccessful{n}, ev::TcpCardResult{{0, 1, 1, {n, 0, 0, 0, 0, 0}}});
        queue.post(ev::TcpMask{1 << (n % RELAY_COUNT)});
        // A pump run takes what some hundred writes posted.
        if (n % 256 == 0) benchmark::DoNotOptimize(queue.take_all());
    }
}
BENCHMARK(BM_tcp_write_events_posted_one_by_one);

// The same events as the sequence posts them now: collected in its outbox (capacity kept) and
// posted in one step before its next request.
void BM_tcp_write_events_posted_together(benchmark::State& state) {
    EventQueue queue;
    std::vector<Event> outbox;
    outbox.reserve(8);
    long long n = 0;
    for (auto _ : state) {
        ++n;
        outbox.push_back(ev::TcpSuccessful{n});
        outbox.push_back(ev::TcpCardResult{{0, 1, 1, {n, 0, 0, 0, 0, 0}}});
        outbox.push_back(ev::TcpMask{1 << (n % RELAY_COUNT)});
        outbox.push_back(
            ev::TcpRelay{static_cast<int>(n % RELAY_COUNT), static_cast<int>(n % RELAY_COUNT) + 1, RELAY_COUNT});
        queue.post_all(outbox);
        // A pump run takes what some hundred writes posted.
        if (n % 256 == 0) benchmark::DoNotOptimize(queue.take_all());
    }
}
BENCHMARK(BM_tcp_write_events_posted_together);

// The text that names the relay under test in the log lines of a failed or retried attempt.
void BM_relay_description_text(benchmark::State& state) {
    int bit = 0;
    for (auto _ : state) {
        const int relay = bit + 1;
        std::string description = "K" + std::to_string(relay) + "/bit " + std::to_string(bit);
        benchmark::DoNotOptimize(description);
        bit = (bit + 1) % RELAY_COUNT;
    }
}
BENCHMARK(BM_relay_description_text);

// The pause between relays at pause 0, and the looks at the stop signal around every write.
void BM_stop_wait_for_zero(benchmark::State& state) {
    ManualResetEvent stop;
    for (auto _ : state) benchmark::DoNotOptimize(stop.wait_for(0.0));
}
BENCHMARK(BM_stop_wait_for_zero);

void BM_stop_is_set(benchmark::State& state) {
    ManualResetEvent stop;
    for (auto _ : state) benchmark::DoNotOptimize(stop.is_set());
}
BENCHMARK(BM_stop_is_set);

// The question every exchange asks of a running job: has a stop given it an end?
void BM_stop_set_since(benchmark::State& state) {
    ManualResetEvent stop;
    for (auto _ : state) benchmark::DoNotOptimize(stop.set_since(ManualResetEvent::Clock::time_point::min()));
}
BENCHMARK(BM_stop_set_since);

void BM_monotonic_s(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(monotonic_s());
}
BENCHMARK(BM_monotonic_s);

}  // namespace
