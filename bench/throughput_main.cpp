// Confirmed writes per second of both relay sequences at pause 0 against the virtual cards,
// next to the physical limit of the emulated bus and to libmodbus doing the same exchanges.
// Usage: velmora-throughput-bench [--quick] [--json PATH]
#include <modbus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"
#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"
#include "common/traffic_log.hpp"
#include "jobs/card_results.hpp"
#include "jobs/rtu_jobs.hpp"
#include "jobs/settings.hpp"
#include "jobs/tcp_jobs.hpp"
#include "rtu/bus.hpp"
#include "rtu/capturing_serial_port.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/shared_serial_port.hpp"
#include "tcp/modbus_tcp_client.hpp"

namespace {

using velmora::monotonic_s;

constexpr int CARD_IDS[] = {1, 2, 3};

// One confirmed FC15 write on the wire: a 10-byte request and an 8-byte reply at 11 bits per
// character (start, 8 data, parity, stop), each frame followed by its 3.5-character gap, which
// Modbus fixes at 1.75 ms above 19200 baud.
double rtu_limit_s(int rate) {
    const double ch = 11.0 / rate;
    const double gap = rate > 19200 ? 0.00175 : 3.5 * ch;
    return 18 * ch + 2 * gap;
}

struct Measure {
    double per_op_s = 0;  // wall time per confirmed write (or write + read-back)
    long long ops = 0;
    long long errors = 0;
};

// The masks of the relay sequence, in its order: K1..K8 on one card after the other, each card
// switched off after its K8.
struct SequenceMasks {
    int card = 0, step = 0;
    std::pair<int, unsigned> next() {
        const int id = CARD_IDS[card];
        const unsigned mask = step < 8 ? 1u << step : 0u;
        if (++step == 9) {
            step = 0;
            card = (card + 1) % 3;
        }
        return {id, mask};
    }
};

// Counts the events of a running worker from another thread; the run is timed between the
// warm-up-th and the (warm-up + n)-th confirmation, then stopped.
template <class Successful, class Errors, class Finished>
Measure count_worker(velmora::EventQueue& events, velmora::ManualResetEvent& stop, int warmup, int n) {
    Measure m;
    double t0 = 0, t1 = 0;
    bool done = false;
    while (!done) {
        while (auto event = events.try_take()) {
            if (const auto* confirmed = event->get_if<Successful>()) {
                const long long count = confirmed->value;
                if (count == warmup) t0 = monotonic_s();
                if (count == warmup + n) {
                    t1 = monotonic_s();
                    stop.set();
                }
            } else if (event->is<Errors>()) {
                if (t0 > 0 && t1 == 0) ++m.errors;
            } else if (event->is<Finished>()) {
                done = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (t1 == 0) throw std::runtime_error("run ended before its count: " + std::string(Successful::name));
    m.ops = n;
    m.per_op_s = (t1 - t0) / n;
    return m;
}

// Runs `worker` on its own thread and counts its events; when counting fails the worker is
// stopped, and it is joined either way before the result or the error goes back.
template <class Successful, class Errors, class Finished, class Worker>
Measure run_counted(velmora::EventQueue& events, velmora::ManualResetEvent& stop, Worker worker, int warmup, int n) {
    std::thread thread(std::move(worker));
    Measure m;
    try {
        m = count_worker<Successful, Errors, Finished>(events, stop, warmup, n);
    } catch (...) {
        stop.set();
        thread.join();
        throw;
    }
    thread.join();
    return m;
}

// The window collects the per-card results of every sequence; --no-results runs the jobs
// without them, to compare.
bool collect_results = true;

// With `capture`, every frame goes through the traffic capture as in the window.
Measure tool_rtu_sequence(const std::string& path, int rate, int warmup, int n,
                          velmora::TrafficLog* capture = nullptr) {
    velmora::EventQueue events;
    velmora::PosixSerialFacility posix;
    std::unique_ptr<velmora::CapturingSerialFacility> capturing;
    if (capture) capturing = std::make_unique<velmora::CapturingSerialFacility>(posix, *capture);
    velmora::SerialFacility& facility = capture ? static_cast<velmora::SerialFacility&>(*capturing) : posix;
    // The 2 s settle after opening the adapter is spent before the first write; not measured.
    velmora::SharedSerialPort shared(facility, events, [](double) {});
    velmora::ManualResetEvent stop;
    const velmora::SequenceSettings settings{path, rate, 0.0, true, true, {{0, 1}, {1, 2}, {2, 3}}};
    velmora::CardResults results(velmora::CARD_COUNT);
    velmora::RtuJobContext ctx{events, shared, stop};
    if (collect_results) ctx.card_results = &results;
    const Measure m = run_counted<velmora::ev::Successful, velmora::ev::Errors, velmora::ev::SequenceFinished>(
        events, stop, [&] { velmora::_sequence_worker(settings, ctx); }, warmup, n);
    std::lock_guard lock(shared.serial_lock);
    shared._close_serial_locked();
    return m;
}

// The bus operation alone, in a loop, without the job around it.
Measure tool_rtu_bare(const std::string& path, int rate, int warmup, int n) {
    velmora::PosixSerialFacility facility;
    auto port = facility.open(path, rate);
    SequenceMasks masks;
    Measure m;
    double t0 = 0;
    for (int i = 0; i < warmup + n; ++i) {
        if (i == warmup) t0 = monotonic_s();
        const auto [id, mask] = masks.next();
        velmora::write_relay_mask(*port, id, mask);
    }
    m.per_op_s = (monotonic_s() - t0) / n;
    m.ops = n;
    port->close();
    return m;
}

Measure libmodbus_rtu(const std::string& path, int rate, int warmup, int n) {
    // Parity 'N': a pseudo-terminal has no parity bit and the kernel drops PARENB; libmodbus
    // would take glibc's EINVAL for that as a failed connect. The bytes are the same.
    modbus_t* ctx = modbus_new_rtu(path.c_str(), rate, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) throw std::runtime_error("libmodbus RTU connect failed");
    modbus_set_response_timeout(ctx, 0, 750000);
    SequenceMasks masks;
    Measure m;
    double t0 = 0;
    for (int i = 0; i < warmup + n; ++i) {
        if (i == warmup) t0 = monotonic_s();
        const auto [id, mask] = masks.next();
        std::uint8_t bits[8];
        for (int b = 0; b < 8; ++b) bits[b] = (mask >> b) & 1u;
        modbus_set_slave(ctx, id);
        if (modbus_write_bits(ctx, 0, 8, bits) != 8 && i >= warmup) ++m.errors;
    }
    m.per_op_s = (monotonic_s() - t0) / n;
    m.ops = n;
    modbus_close(ctx);
    modbus_free(ctx);
    return m;
}

// With `capture`, the job's client records its traffic as in the window.
Measure tool_tcp_sequence(const velmora::TcpCardSim& card, int warmup, int n, velmora::TrafficLog* capture = nullptr) {
    velmora::EventQueue events;
    velmora::ManualResetEvent stop;
    const velmora::TcpSequenceSettings settings{{card.host(), card.port(), 1, 1.5}, 0.0, true, true};
    velmora::CardResults results(1);
    velmora::TcpJobContext ctx{events, stop};
    if (collect_results) ctx.card_results = &results;
    if (capture) {
        ctx.new_client = [capture](const velmora::TcpConnectionSettings& s) {
            auto client = velmora::_new_tcp_client(s);
            client->set_traffic(*capture);
            return client;
        };
    }
    return run_counted<velmora::ev::TcpSuccessful, velmora::ev::TcpErrors, velmora::ev::TcpSequenceFinished>(
        events, stop, [&] { velmora::_tcp_sequence_worker(settings, ctx); }, warmup, n);
}

Measure tool_tcp_bare(const velmora::TcpCardSim& card, int warmup, int n) {
    velmora::ModbusTcpClient client(card.host(), card.port(), 1, 1.5);
    client.connect();
    Measure m;
    double t0 = 0;
    for (int i = 0; i < warmup + n; ++i) {
        if (i == warmup) t0 = monotonic_s();
        const unsigned mask = (i % 9) < 8 ? 1u << (i % 9) : 0u;
        client.write_relay_mask(mask);
        client.verify_relay_mask(mask);
    }
    m.per_op_s = (monotonic_s() - t0) / n;
    m.ops = n;
    client.close();
    return m;
}

Measure libmodbus_tcp(const velmora::TcpCardSim& card, int warmup, int n) {
    modbus_t* ctx = modbus_new_tcp(card.host().c_str(), card.port());
    if (!ctx || modbus_connect(ctx) != 0) throw std::runtime_error("libmodbus TCP connect failed");
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 500000);
    Measure m;
    double t0 = 0;
    for (int i = 0; i < warmup + n; ++i) {
        if (i == warmup) t0 = monotonic_s();
        const unsigned mask = (i % 9) < 8 ? 1u << (i % 9) : 0u;
        std::uint8_t bits[8], back[8];
        for (int b = 0; b < 8; ++b) bits[b] = (mask >> b) & 1u;
        const bool ok = modbus_write_bits(ctx, 0, 8, bits) == 8 && modbus_read_bits(ctx, 0, 8, back) == 8 &&
                        std::equal(bits, bits + 8, back);
        if (!ok && i >= warmup) ++m.errors;
    }
    m.per_op_s = (monotonic_s() - t0) / n;
    m.ops = n;
    modbus_close(ctx);
    modbus_free(ctx);
    return m;
}

struct Row {
    std::string what;
    Measure m;
    std::string versus;
};

void print_row(const Row& row) {
    std::printf("  %-44s %9.3f ms %9.1f /s  errors %-3lld %s\n", row.what.c_str(), row.m.per_op_s * 1e3,
                1.0 / row.m.per_op_s, row.m.errors, row.versus.c_str());
}

std::string ratio_text(double ours, double theirs, const char* name, double target) {
    char text[128];
    const double r = ours / theirs;
    std::snprintf(text, sizeof text, "%.3fx %s (target <= %.2fx%s)", r, name, target, r <= target ? "" : ", MISSED");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    const char* json_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--no-results") == 0) {
            collect_results = false;
        } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--no-results] [--json PATH]\n", argv[0]);
            return 2;
        }
    }
    const int scale = quick ? 1 : 4;
    std::printf("per-card results: %s\n", collect_results ? "collected" : "off");
    std::ostringstream json;
    json << "{";
    bool first = true;
    auto put = [&](const char* key, double value) {
        json << (first ? "" : ", ") << "\"" << key << "\": " << value;
        first = false;
    };

    try {
        struct Target {
            int rate;
            int n;
            double vs_limit, vs_libmodbus;
        };
        for (const Target& target : {Target{9600, 60 * scale, 1.1, 1.05}, Target{115200, 360 * scale, 1.4, 1.25}}) {
            const int rate = target.rate;
            velmora::RtuBusSim bus({CARD_IDS[0], CARD_IDS[1], CARD_IDS[2]}, rate);
            bus.set_wire_time(true);
            const double limit = rtu_limit_s(rate);
            const Measure seq = tool_rtu_sequence(bus.slave_path(), rate, 9, target.n);
            const Measure bare = tool_rtu_bare(bus.slave_path(), rate, 9, target.n);
            const Measure lib = libmodbus_rtu(bus.slave_path(), rate, 9, target.n);
            std::printf("RTU %d baud, wire time emulated, 3 cards, confirmed FC15 writes (physical limit %.3f ms)\n",
                        rate, limit * 1e3);
            print_row({"_sequence_worker, pause 0 (successful events)", seq,
                       ratio_text(seq.per_op_s, limit, "limit", target.vs_limit) + "; " +
                           ratio_text(seq.per_op_s, lib.per_op_s, "libmodbus", target.vs_libmodbus)});
            print_row({"write_relay_mask in a loop (no job)", bare,
                       ratio_text(bare.per_op_s, limit, "limit", target.vs_limit)});
            print_row({"libmodbus modbus_write_bits, same masks", lib,
                       ratio_text(lib.per_op_s, limit, "limit", target.vs_limit)});
            const std::string key = "rtu_" + std::to_string(rate);
            put((key + "_vs_limit").c_str(), seq.per_op_s / limit);
            put((key + "_vs_libmodbus").c_str(), seq.per_op_s / lib.per_op_s);
            put((key + "_ms_per_write").c_str(), seq.per_op_s * 1e3);
            put((key + "_libmodbus_ms_per_write").c_str(), lib.per_op_s * 1e3);
            put((key + "_limit_ms").c_str(), limit * 1e3);
            if (rate == 9600) {
                velmora::TrafficLog capture;
                const Measure captured = tool_rtu_sequence(bus.slave_path(), rate, 9, target.n, &capture);
                print_row({"_sequence_worker, pause 0, traffic capture on", captured,
                           ratio_text(captured.per_op_s, limit, "limit", target.vs_limit) + "; " +
                               ratio_text(captured.per_op_s, seq.per_op_s, "capture off", 1.02)});
                put((key + "_capture_vs_off").c_str(), captured.per_op_s / seq.per_op_s);
                put((key + "_capture_vs_limit").c_str(), captured.per_op_s / limit);
            }
        }

        velmora::TcpCardSim card(1, 0);
        const int n = 3000 * scale;
        const Measure seq = tool_tcp_sequence(card, 20, n);
        const Measure bare = tool_tcp_bare(card, 20, n);
        const Measure lib = libmodbus_tcp(card, 20, n);
        std::printf("TCP loopback, virtual card, confirmed write + read-back pairs\n");
        print_row({"_tcp_sequence_worker, pause 0 (tcp_successful)", seq,
                   ratio_text(seq.per_op_s, lib.per_op_s, "libmodbus", 1.0)});
        print_row({"ModbusTcpClient write + verify loop (no job)", bare,
                   ratio_text(bare.per_op_s, lib.per_op_s, "libmodbus", 1.0)});
        print_row({"libmodbus write_bits + read_bits", lib, ""});
        put("tcp_vs_libmodbus", seq.per_op_s / lib.per_op_s);
        put("tcp_client_vs_libmodbus", bare.per_op_s / lib.per_op_s);
        put("tcp_ms_per_pair", seq.per_op_s * 1e3);
        put("tcp_libmodbus_ms_per_pair", lib.per_op_s * 1e3);
        // Capture off and on measured back to back in alternation, three times each, and the best
        // of each kept: on a shared machine a burst of load in one run must not pass for the
        // capture's cost (a capture adds well under a microsecond to a pair).
        double off_s = 1e9, on_s = 1e9;
        for (int round = 0; round < 3; ++round) {
            off_s = std::min(off_s, tool_tcp_sequence(card, 20, n).per_op_s);
            velmora::TrafficLog capture;
            on_s = std::min(on_s, tool_tcp_sequence(card, 20, n, &capture).per_op_s);
        }
        Measure captured;
        captured.per_op_s = on_s;
        captured.ops = n;
        print_row({"_tcp_sequence_worker, pause 0, traffic capture on (best of 3)", captured,
                   ratio_text(captured.per_op_s, lib.per_op_s, "libmodbus", 1.05) + "; " +
                       ratio_text(on_s, off_s, "capture off, best of 3", 1.05)});
        put("tcp_capture_vs_off", on_s / off_s);
        put("tcp_capture_vs_libmodbus", captured.per_op_s / lib.per_op_s);
    } catch (const std::exception& exc) {
        std::fprintf(stderr, "throughput bench failed: %s\n", exc.what());
        return 1;
    }
    json << "}";
    if (json_path) std::ofstream(json_path) << json.str() << "\n";
    return 0;
}
