#pragma once

#include <string>

namespace velmora {

class RtuBusSim;
class TcpCardSim;

// The ground truth of both transports as one JSON object; a missing transport is null.
// {"rtu": {"baud": 9600, "cards": [{"id": 1, "coils": 5, "baud_code": 3, "writes": 3, "reads": 1, ...}]},
//  "tcp": {"unit_id": 1, "port": 1502, "coils": 0, "writes": 0, "reads": 0, ...}}
std::string cardsim_state_json(const RtuBusSim* bus, const TcpCardSim* tcp);

// Writes `text` to a temporary file beside `path` and renames it over `path`, so a reader sees
// either the previous state or the new one, never half of it. Returns false on failure.
bool write_file_atomically(const std::string& path, const std::string& text);

}  // namespace velmora
