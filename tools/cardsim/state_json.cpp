/*
 * Serialises the ground truth of the simulated RS-485 bus and the TCP card into one JSON line, and
 * stores text in a file by writing a temporary copy and renaming it over the target.
 * cardsim_state_json reads each simulator only through its locked accessors. The bus rate, stats
 * and card list come from separate calls, so on a running bus they may reflect slightly different
 * moments.
 */
#include "cardsim/state_json.hpp"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"

namespace velmora {

std::string cardsim_state_json(const RtuBusSim* bus, const TcpCardSim* tcp) {
    std::ostringstream out;
    out << "{\"rtu\": ";
    if (bus) {
        const RtuBusStats stats = bus->stats();
        out << "{\"baud\": " << bus->bus_baud() << ", \"frames\": " << stats.frames
            << ", \"bad_frames\": " << stats.bad_frames << ", \"unheard_frames\": " << stats.unheard_frames
            << ", \"cards\": [";
        // A comma goes before every card object except the first, so an empty bus gives "cards":
        // [].
        bool first = true;
        for (const RtuCardState& c : bus->cards()) {
            // coils is cast to int because a uint8_t would be streamed as a character; coils 5 is
            // written as 5, not as a control byte.
            out << (first ? "" : ", ") << "{\"id\": " << c.id << ", \"coils\": " << static_cast<int>(c.coils)
                << ", \"baud_code\": " << c.baud_code << ", \"writes\": " << c.writes << ", \"reads\": " << c.reads
                << ", \"exceptions\": " << c.exceptions << ", \"replies_dropped\": " << c.replies_dropped
                << ", \"requests_ignored\": " << c.requests_ignored << "}";
            first = false;
        }
        out << "]}";
    } else {
        out << "null";
    }
    out << ", \"tcp\": ";
    if (tcp) {
        const TcpCardState t = tcp->state();
        out << "{\"unit_id\": " << t.unit_id << ", \"port\": " << tcp->port()
            << ", \"coils\": " << static_cast<int>(t.coils) << ", \"writes\": " << t.writes
            << ", \"reads\": " << t.reads << ", \"register_reads\": " << t.register_reads
            << ", \"exceptions\": " << t.exceptions << ", \"requests\": " << t.requests
            << ", \"connections\": " << t.connections << "}";
    } else {
        out << "null";
    }
    out << "}\n";
    return out.str();
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    // The pid suffix keeps two processes that write the same path from sharing one temporary file.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked as well, since buffered data may only reach the file when it is flushed on
    // close.
    const bool closed = std::fclose(f) == 0;
    // rename replaces path in one step; on any failure the temporary file is removed and path
    // keeps its previous content.
    if (!wrote || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace velmora
