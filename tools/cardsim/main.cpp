// velmora-cardsim: virtual relay cards for the demo and for tests that run the tool as a process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/state_json.hpp"
#include "cardsim/tcp_card_sim.hpp"

namespace {

// Printed by --help. The accepted ranges are set in parse() below, some of them not in this text:
// --card-baud takes 1200..115200, --tcp-unit 0..255, --stray-bytes 0..1024.
constexpr const char* USAGE = R"(usage: velmora-cardsim [options]

Virtual relay cards. Prints "rtu <device>" and "tcp <host>:<port>" when ready, then serves
until SIGINT or SIGTERM.

RS-485 bus (a pseudo-terminal; only with --rtu-ids):
  --rtu-ids LIST          slave ids of the cards, e.g. 1,2,3 (1..31)
  --rtu-baud RATE         starting rate of the cards (default 9600)
  --wire-time             emulate wire time: 11 bits per character, 3.5-character gaps
  --echo                  echo every request before the reply (half-duplex adapter)
  --stray-bytes N         N garbage bytes before every reply
  --silent-ids LIST       these cards hear nothing and answer nothing
  --exception ID:CODE     card ID answers every request with exception CODE (repeatable)
  --card-baud ID:RATE     card ID listens at RATE instead of the bus rate (repeatable)
  --reported-code ID:CODE register 8 of card ID reads CODE, whatever its rate (repeatable)
  --bad-crc               replies carry a corrupted CRC
  --late-reply SECONDS    replies start this much later
  --drop-replies N        the next N requests are applied but their replies are lost
  --ignore-requests N     the next N requests are never heard by the card

Modbus TCP card on 127.0.0.1 (on by default):
  --tcp-port PORT         listening port (default 0: a free one)
  --tcp-unit ID           unit id of the card (default 1)
  --no-tcp                no TCP card
  --tcp-reported-unit N   holding register 1 reports N instead of the unit id
  --tcp-driver-fault      holding register 3 (outputs OK) reads 0
  --tcp-readback-xor MASK[:READS]
                          coil reads return coils ^ MASK (only the next READS reads if given)
  --tcp-drop-every N      the Nth request of every connection is applied, then the connection closed
  --tcp-byte-segments     replies are sent one byte per segment
  --tcp-wrong-tid         replies carry the wrong transaction id
  --tcp-no-reply          requests are applied but never answered

Common:
  --state FILE            write the ground truth as JSON to FILE after every request
  --help                  this text
)";

// Defaults here are what the cards run with when a flag is absent. Each pair vector holds (card
// id, value) in command-line order, duplicates included, and main applies them in that order.
struct Options {
    std::vector<int> rtu_ids;
    int rtu_baud = 9600;
    bool wire_time = false;
    bool echo = false;
    int stray_bytes = 0;
    std::vector<int> silent_ids;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::pair<int, int>> card_bauds;
    std::vector<std::pair<int, int>> reported_codes;
    bool bad_crc = false;
    double late_reply_s = 0.0;
    int drop_replies = 0;
    int ignore_requests = 0;
    bool tcp = true;
    int tcp_port = 0;
    int tcp_unit = 1;
    // Left empty unless --tcp-reported-unit is given; main passes it to the TCP card either way.
    std::optional<int> tcp_reported_unit;
    bool tcp_driver_fault = false;
    // Outer optional is empty without --tcp-readback-xor; first is the mask, second the read
    // count, empty when no ":READS" was written.
    std::optional<std::pair<int, std::optional<int>>> tcp_readback_xor;
    int tcp_drop_every = 0;
    bool tcp_byte_segments = false;
    bool tcp_wrong_tid = false;
    bool tcp_no_reply = false;
    std::string state_file;
};

// Base 0 lets stoi take "0x" hex and leading-zero octal, so "0x10" is 16 and "010" is 8. used must
// cover the whole text, so "12abc" is rejected instead of read as 12.
int parse_int(const std::string& text, const std::string& flag, int lo, int hi) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used, 0);
    } catch (const std::exception&) {
        // A text that is not a number, or one beyond the range of int, ends in the same range
        // error as a value outside lo..hi.
        used = 0;
    }
    if (used == 0 || used != text.size() || value < lo || value > hi)
        throw std::invalid_argument(flag + ": expected a number in " + std::to_string(lo) + ".." + std::to_string(hi) +
                                    ", got '" + text + "'");
    return value;
}

// Items are ids 1..31. "1,,2" fails on its empty item, while "1,2," yields 1 and 2 because getline
// stops at the end; an empty text gives no items and is rejected. Duplicate ids are kept.
std::vector<int> parse_list(const std::string& text, const std::string& flag) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(parse_int(item, flag, 1, 31));
    if (out.empty()) throw std::invalid_argument(flag + ": empty list");
    return out;
}

// Splits at the first colon only, so "3:2:1" fails when "2:1" is parsed. With second_required
// false, "0x0F" gives {15, empty}; "--exception 3:2" gives {3, 2}.
std::pair<int, std::optional<int>> parse_pair(const std::string& text, const std::string& flag, int lo1, int hi1,
                                              int lo2, int hi2, bool second_required) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        if (second_required) throw std::invalid_argument(flag + ": expected A:B, got '" + text + "'");
        return {parse_int(text, flag, lo1, hi1), std::nullopt};
    }
    return {parse_int(text.substr(0, colon), flag, lo1, hi1), parse_int(text.substr(colon + 1), flag, lo2, hi2)};
}

// Single pass over argv: a repeated scalar or list flag keeps its last value, while --exception,
// --card-baud and --reported-code append.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value, so a value that looks like a flag is never parsed as one; a
        // flag in last place has no value and throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            std::cout << USAGE;
            // Exits before any card exists, so --help never opens a port or pseudo-terminal.
            std::exit(0);
        } else if (a == "--rtu-ids") {
            o.rtu_ids = parse_list(value(), a);
        } else if (a == "--rtu-baud") {
            o.rtu_baud = parse_int(value(), a, 1, 1000000);
        } else if (a == "--wire-time") {
            o.wire_time = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--stray-bytes") {
            o.stray_bytes = parse_int(value(), a, 0, 1024);
        } else if (a == "--silent-ids") {
            o.silent_ids = parse_list(value(), a);
        } else if (a == "--exception") {
            const auto p = parse_pair(value(), a, 1, 31, 0, 255, true);
            o.exceptions.emplace_back(p.first, *p.second);
        } else if (a == "--card-baud") {
            const auto p = parse_pair(value(), a, 1, 31, 1200, 115200, true);
            o.card_bauds.emplace_back(p.first, *p.second);
        } else if (a == "--reported-code") {
            const auto p = parse_pair(value(), a, 1, 31, 0, 65535, true);
            o.reported_codes.emplace_back(p.first, *p.second);
        } else if (a == "--bad-crc") {
            o.bad_crc = true;
        } else if (a == "--late-reply") {
            const std::string v = value();
            std::size_t used = 0;
            try {
                // Same whole-text rule as parse_int, applied to seconds.
                o.late_reply_s = std::stod(v, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != v.size() || o.late_reply_s < 0 || o.late_reply_s > 60)
                throw std::invalid_argument(a + ": expected seconds in 0..60, got '" + v + "'");
        } else if (a == "--drop-replies") {
            o.drop_replies = parse_int(value(), a, 0, 1 << 30);
        } else if (a == "--ignore-requests") {
            o.ignore_requests = parse_int(value(), a, 0, 1 << 30);
        } else if (a == "--tcp-port") {
            o.tcp_port = parse_int(value(), a, 0, 65535);
        } else if (a == "--tcp-unit") {
            o.tcp_unit = parse_int(value(), a, 0, 255);
        } else if (a == "--no-tcp") {
            o.tcp = false;
        } else if (a == "--tcp-reported-unit") {
            o.tcp_reported_unit = parse_int(value(), a, 0, 65535);
        } else if (a == "--tcp-driver-fault") {
            o.tcp_driver_fault = true;
        } else if (a == "--tcp-readback-xor") {
            o.tcp_readback_xor = parse_pair(value(), a, 0, 255, 0, 1 << 30, false);
        } else if (a == "--tcp-drop-every") {
            o.tcp_drop_every = parse_int(value(), a, 0, 1 << 30);
        } else if (a == "--tcp-byte-segments") {
            o.tcp_byte_segments = true;
        } else if (a == "--tcp-wrong-tid") {
            o.tcp_wrong_tid = true;
        } else if (a == "--tcp-no-reply") {
            o.tcp_no_reply = true;
        } else if (a == "--state") {
            o.state_file = value();
        } else {
            throw std::invalid_argument("unknown option " + a + " (see --help)");
        }
    }
    return o;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when a card cannot be set up, 0 after a stop signal.
int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "velmora-cardsim: " << e.what() << "\n";
        return 2;
    }

    // Block the stop signals before any service thread exists, so every thread inherits the
    // mask and only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<velmora::RtuBusSim> bus;
    std::unique_ptr<velmora::TcpCardSim> tcp;
    std::mutex state_mu;
    bool stopping = false;  // under state_mu: no state is written once the cards are going away
    // Called from the service threads of both cards, so state_mu orders their writes; it reads bus
    // and tcp at call time, which is why it stops once stopping is set. Does nothing without
    // --state.
    auto write_state = [&] {
        if (o.state_file.empty()) return;
        std::lock_guard lk(state_mu);
        if (stopping) return;
        // A failed write is reported on stderr and serving goes on.
        if (!velmora::write_file_atomically(o.state_file, velmora::cardsim_state_json(bus.get(), tcp.get())))
            std::cerr << "velmora-cardsim: cannot write " << o.state_file << "\n";
    };

    try {
        // The RTU settings below take effect only with --rtu-ids; without it they are parsed and
        // dropped.
        if (!o.rtu_ids.empty()) {
            bus = std::make_unique<velmora::RtuBusSim>(o.rtu_ids, o.rtu_baud);
            bus->set_wire_time(o.wire_time);
            bus->set_echo(o.echo);
            bus->set_stray_bytes(o.stray_bytes);
            for (int id : o.silent_ids) bus->set_silent(id, true);
            // The casts cannot lose bits: parse() limited exception codes to 0..255 and reported
            // codes to 0..65535.
            for (const auto& [id, code] : o.exceptions) bus->set_exception(id, static_cast<std::uint8_t>(code));
            for (const auto& [id, rate] : o.card_bauds) bus->set_card_baud(id, rate);
            for (const auto& [id, code] : o.reported_codes)
                bus->set_reported_code(id, static_cast<std::uint16_t>(code));
            bus->set_bad_crc(o.bad_crc);
            bus->set_reply_delay(o.late_reply_s);
            bus->drop_next_replies(o.drop_replies);
            bus->ignore_next_requests(o.ignore_requests);
        }
        if (o.tcp) {
            // With port 0 the actual port is only known from tcp->port(), printed in the ready
            // line below.
            tcp = std::make_unique<velmora::TcpCardSim>(o.tcp_unit, o.tcp_port);
            tcp->set_reported_unit(o.tcp_reported_unit);
            tcp->set_driver_fault(o.tcp_driver_fault);
            if (o.tcp_readback_xor)
                tcp->set_readback_xor(static_cast<std::uint8_t>(o.tcp_readback_xor->first), o.tcp_readback_xor->second);
            tcp->set_drop_every(o.tcp_drop_every);
            tcp->set_byte_segments(o.tcp_byte_segments);
            tcp->set_wrong_transaction_id(o.tcp_wrong_tid);
            tcp->set_no_reply(o.tcp_no_reply);
        }
    } catch (const std::exception& e) {
        // Any setup failure exits before the ready lines are printed, so a runner waiting for them
        // sees none.
        std::cerr << "velmora-cardsim: " << e.what() << "\n";
        return 1;
    }

    // Both objects exist before either callback can run, so the state always shows both.
    write_state();
    if (bus) bus->set_on_request(write_state);
    if (tcp) tcp->set_on_request(write_state);

    if (bus) std::cout << "rtu " << bus->slave_path() << "\n";
    if (tcp) std::cout << "tcp " << tcp->host() << ":" << tcp->port() << "\n";
    // Flushed at once because stdout to a pipe is fully buffered and the runner reads these lines
    // to learn the device and port.
    std::cout.flush();

    int sig = 0;
    // A nonzero return is a failure of sigwait itself, so it is retried; which of the two signals
    // arrived does not matter.
    while (sigwait(&stop_signals, &sig) != 0) {
    }

    {
        // A callback already running on a service thread finishes before this lock is ours.
        std::lock_guard lk(state_mu);
        stopping = true;
    }
    // TCP card is torn down first, then the bus; since stopping was set under the lock, a callback
    // firing during either teardown returns before reading a half-destroyed pair.
    tcp.reset();
    bus.reset();
    return 0;
}
