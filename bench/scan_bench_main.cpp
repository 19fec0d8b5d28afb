// The card search over ids 1 to 31 against the virtual bus with wire time, cards 2, 9 and 30
// at 9600, next to its floor: every request's wire time, the replies' wire time and the
// automatic deadline of every id that stays silent.
// Usage: velmora-scan-bench [--json PATH]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/event_queue.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"
#include "jobs/scan_jobs.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/shared_serial_port.hpp"

namespace {

using velmora::monotonic_s;

constexpr int BUS_RATE = 9600;
const std::vector<int> CARDS = {2, 9, 30};
constexpr int IDS = 31;

// 8E1: 11 bits per character; an FC03 request is 8 bytes, its reply 7.
double wire_s(int bytes, int rate) { return bytes * 11.0 / rate; }

// Requests at every rate, the cards' replies at the bus rate, the automatic deadline of every
// other probe. The 75 ms wait after each rate switch is not in it.
double floor_s(const std::vector<int>& rates) {
    double floor = 0;
    for (int rate : rates) {
        floor += IDS * wire_s(8, rate);
        const int silent = rate == BUS_RATE ? IDS - static_cast<int>(CARDS.size()) : IDS;
        floor += silent * velmora::scan_auto_timeout_s(rate);
    }
    return floor + static_cast<double>(CARDS.size()) * wire_s(7, BUS_RATE);
}

// What the probes cannot avoid on this bus: the deadline starts once the request is handed to
// the port, and the automatic deadline already counts the request's wire time, so a silent id
// costs its deadline alone; a card's probe costs request, gap and reply.
double deadline_floor_s(const std::vector<int>& rates) {
    double floor = 0;
    for (int rate : rates) {
        const int silent = rate == BUS_RATE ? IDS - static_cast<int>(CARDS.size()) : IDS;
        floor += silent * velmora::scan_auto_timeout_s(rate);
    }
    const double gap = 3.5 * wire_s(1, BUS_RATE);
    return floor + static_cast<double>(CARDS.size()) * (wire_s(8, BUS_RATE) + gap + wire_s(7, BUS_RATE));
}

struct Result {
    double seconds = 0;
    std::vector<int> found;
};

Result timed_scan(velmora::RtuBusSim& bus, const std::vector<int>& rates) {
    velmora::PosixSerialFacility facility;
    velmora::EventQueue events;
    velmora::SharedSerialPort shared(facility, events);
    velmora::ManualResetEvent stop;
    velmora::ScanJobContext ctx{events, shared, stop};
    {
        // Opened beforehand, as the tool's port is after its first job: the 2 s boot wait of
        // the updated Mega is not part of a search.
        std::lock_guard lock(shared.serial_lock);
        shared._open_serial_locked(bus.slave_path(), BUS_RATE);
    }
    const velmora::ScanSettings settings{bus.slave_path(), BUS_RATE, rates, 1, IDS, std::nullopt};
    const double t0 = monotonic_s();
    velmora::_scan_worker(settings, ctx);
    Result result{monotonic_s() - t0, {}};
    while (auto e = events.try_take())
        if (const auto* found = e->get_if<velmora::ev::ScanFound>()) result.found.push_back(found->slave_id);
    std::lock_guard lock(shared.serial_lock);
    shared._close_serial_locked();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const char* json_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json_path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--json PATH]\n", argv[0]);
            return 2;
        }
    }
    std::ostringstream json;
    try {
        velmora::RtuBusSim bus(CARDS, BUS_RATE);
        bus.set_wire_time(true);
        struct Run {
            const char* what;
            std::vector<int> rates;
            double target_s;
        };
        std::vector<int> all = {BUS_RATE};
        for (int rate : velmora::RS485_BAUD_RATES)
            if (rate != BUS_RATE) all.push_back(rate);
        const Run runs[] = {{"9600 only", {BUS_RATE}, 3.0}, {"all eight rates", all, 30.0}};
        std::printf("card search, ids 1 to 31, cards 2, 9, 30 at 9600, wire time emulated, automatic time-out\n");
        double ratio[2] = {0, 0};
        double tight[2] = {0, 0};
        double secs[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const Result r = timed_scan(bus, runs[i].rates);
            if (r.found != CARDS) throw std::runtime_error(std::string(runs[i].what) + ": wrong cards found");
            const double floor = floor_s(runs[i].rates);
            const double deadlines = deadline_floor_s(runs[i].rates);
            secs[i] = r.seconds;
            ratio[i] = r.seconds / floor;
            tight[i] = r.seconds / deadlines;
            std::printf("  %-16s %7.3f s  floor %7.3f s: %.3fx  (target < %.0f s%s)\n", runs[i].what, r.seconds, floor,
                        ratio[i], runs[i].target_s, r.seconds < runs[i].target_s ? "" : ", MISSED");
            std::printf("  %-16s            deadlines and the cards' exchanges %7.3f s: %.3fx\n", "", deadlines,
                        tight[i]);
        }
        json << "{\"scan_9600_s\": " << secs[0] << ", \"scan_all_rates_s\": " << secs[1]
             << ", \"scan_vs_floor\": " << ratio[0] << ", \"scan_all_rates_vs_floor\": " << ratio[1]
             << ", \"scan_9600_vs_deadlines\": " << tight[0] << ", \"scan_all_rates_vs_deadlines\": " << tight[1]
             << "}";
    } catch (const std::exception& exc) {
        std::fprintf(stderr, "scan bench failed: %s\n", exc.what());
        return 1;
    }
    if (json_path) std::ofstream(json_path) << json.str() << "\n";
    return 0;
}
