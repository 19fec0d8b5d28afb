// The pieces every exchange goes through: the CRC, the reply locator's scan of what arrived,
// and the byte dump of the log texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "jobs/card_results.hpp"
#include "jobs/settings.hpp"
#include "memory_port.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"
#include "rtu/response_timing_port.hpp"
#include "rtu/serial_port.hpp"

namespace {

std::vector<std::uint8_t> fc15_reply(std::uint8_t id) {
    const std::uint8_t body[] = {id, 0x0F, 0x00, 0x00, 0x00, 0x08};
    return velmora::add_crc(body);
}

void BM_modbus_crc_request(benchmark::State& state) {
    const std::uint8_t request[] = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x04};
    for (auto _ : state) benchmark::DoNotOptimize(velmora::modbus_crc(request));
}
BENCHMARK(BM_modbus_crc_request);

void BM_modbus_crc_256(benchmark::State& state) {
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(velmora::modbus_crc(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_modbus_crc_256);

// The reply after `noise` stray bytes (echo, other cards' replies, garbage), all in one read.
void BM_locate_fc15_reply(benchmark::State& state) {
    const auto noise = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> arrival;
    for (std::size_t i = 0; i < noise; ++i) arrival.push_back(static_cast<std::uint8_t>(0x55 + i));
    const auto reply = fc15_reply(7);
    arrival.insert(arrival.end(), reply.begin(), reply.end());
    velmora::bench::MemoryPort port;
    for (auto _ : state) {
        port.pending = arrival;
        benchmark::DoNotOptimize(velmora::read_fc15_response(port, 7, 0.75));
    }
}
BENCHMARK(BM_locate_fc15_reply)->Arg(0)->Arg(10)->Arg(24)->Arg(600);

void BM_locate_fc03_reply_after_echo(benchmark::State& state) {
    const std::uint8_t request_body[] = {0x05, 0x03, 0x00, 0x08, 0x00, 0x01};
    const std::uint8_t reply_body[] = {0x05, 0x03, 0x02, 0x00, 0x03};
    std::vector<std::uint8_t> arrival = velmora::add_crc(request_body);
    const auto reply = velmora::add_crc(reply_body);
    arrival.insert(arrival.end(), reply.begin(), reply.end());
    velmora::bench::MemoryPort port;
    for (auto _ : state) {
        port.pending = arrival;
        benchmark::DoNotOptimize(velmora::read_holding_register_response(port, 5, 0.75));
    }
}
BENCHMARK(BM_locate_fc03_reply_after_echo);

void BM_byte_dump(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(velmora::byte_dump(data));
}
BENCHMARK(BM_byte_dump)->Arg(8)->Arg(64)->Arg(512);

// What the per-card results add to one confirmed exchange on the job thread: the card's counts
// and its response-time histogram under the side's lock, the totals copied out for the event.
void BM_card_results_record(benchmark::State& state) {
    velmora::CardResults results(velmora::CARD_COUNT);
    std::size_t row = 0;
    double seconds = 0.0286;
    for (auto _ : state) {
        const double times[] = {seconds};
        benchmark::DoNotOptimize(results.record(row, 1, velmora::AttemptOutcome::confirmed, true, times));
        row = (row + 1) % velmora::CARD_COUNT;
        seconds += 1e-6;
        if (seconds > 0.05) seconds = 0.0286;
    }
}
BENCHMARK(BM_card_results_record);

// The 95th percentile of a card, as the window reads it for a changed row.
void BM_card_results_times(benchmark::State& state) {
    velmora::CardResults results(1);
    for (int i = 0; i < 100000; ++i) {
        const double times[] = {0.0286 + 1e-5 * (i % 300)};
        results.record(0, 1, velmora::AttemptOutcome::confirmed, true, times);
    }
    for (auto _ : state) benchmark::DoNotOptimize(results.times(0));
}
BENCHMARK(BM_card_results_times);

// The locator's read of the reply through the timing decorator, against BM_locate_fc15_reply/0.
void BM_locate_fc15_reply_timed(benchmark::State& state) {
    const auto reply = fc15_reply(7);
    velmora::bench::MemoryPort port;
    velmora::ResponseTimingPort timed(port);
    const std::uint8_t request[] = {0x07, 0x0F};
    for (auto _ : state) {
        timed.write(request);
        timed.drain();
        port.pending = reply;
        benchmark::DoNotOptimize(velmora::read_fc15_response(timed, 7, 0.75));
        benchmark::DoNotOptimize(timed.response_s());
    }
}
BENCHMARK(BM_locate_fc15_reply_timed);

}  // namespace

BENCHMARK_MAIN();
