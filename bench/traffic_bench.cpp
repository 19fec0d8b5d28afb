// What the traffic capture adds to an exchange on the job thread, and what the window pays to
// turn captured entries into rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/traffic_log.hpp"
#include "jobs/traffic_feed.hpp"
#include "memory_port.hpp"
#include "rtu/bus.hpp"
#include "rtu/capturing_serial_port.hpp"
#include "rtu/frames.hpp"

namespace {

// Answers every write with the echo of the request and the card's reply in one read, so a
// whole FC15 write runs without the locator's 1 ms pause: what is measured is our own work.
class EchoingPort : public velmora::bench::MemoryPort {
public:
    void write(std::span<const std::uint8_t> data) override {
        pending.assign(data.begin(), data.end());
        const std::uint8_t reply[] = {data[0], 0x0F, 0x00, 0x00, 0x00, 0x08};
        const auto framed = velmora::add_crc(reply);
        pending.insert(pending.end(), framed.begin(), framed.end());
    }
};

void BM_traffic_append_frame(benchmark::State& state) {
    velmora::TrafficLog log;
    const std::vector<std::uint8_t> frame = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x3F, 0x55};
    double t = 0;
    for (auto _ : state) {
        log.append(velmora::TrafficChannel::Rtu, velmora::TrafficDirection::Tx, velmora::TrafficMark::Request, frame,
                   t += 1e-3);
    }
}
BENCHMARK(BM_traffic_append_frame);

// A whole FC15 write with its echo: Arg 0 capture off, 1 on.
void BM_fc15_write_with_capture(benchmark::State& state) {
    velmora::TrafficLog log;
    log.set_enabled(state.range(0) != 0);
    velmora::CapturingSerialPort port(std::make_unique<EchoingPort>(), log);
    unsigned mask = 0;
    for (auto _ : state) velmora::write_relay_mask(port, 1, ++mask);
}
BENCHMARK(BM_fc15_write_with_capture)->Arg(0)->Arg(1);

// One pump run's worth of entries taken from the capture (Arg entries on each transport), and
// the cells of one screen of rows formatted, as the view asks for them.
void BM_traffic_feed_rows(benchmark::State& state) {
    velmora::TrafficLog log;
    velmora::TrafficFeed feed(log);
    const std::vector<std::uint8_t> rtu = {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x54, 0x0D};
    const std::vector<std::uint8_t> tcp = {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x08};
    std::vector<velmora::TrafficEntry> taken;
    double t = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < state.range(0); ++i) {
            log.append(velmora::TrafficChannel::Rtu, velmora::TrafficDirection::Rx, velmora::TrafficMark::Reply, rtu,
                       t += 1e-4, 5.0);
            log.append(velmora::TrafficChannel::Tcp, velmora::TrafficDirection::Rx, velmora::TrafficMark::Reply, tcp,
                       t += 1e-4, 0.1);
        }
        taken.clear();
        state.ResumeTiming();
        feed.take(taken);
        for (std::size_t r = taken.size() > 40 ? taken.size() - 40 : 0; r < taken.size(); ++r)
            for (int c = 0; c < velmora::TRAFFIC_COLUMN_COUNT; ++c)
                benchmark::DoNotOptimize(velmora::traffic_cell_text(taken[r], log, c));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_traffic_feed_rows)->Arg(100)->Arg(2500);

}  // namespace
