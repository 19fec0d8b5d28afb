#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Immutable inputs of the card search and of the move of stranded cards, built only by their
// validation and copied into the job.

struct ScanSettings {
    std::string port;
    int bus_baud;                     // the bus rate; the port is back at it when the search ends
    std::vector<int> baud_rates;      // in the order they are searched, each one of RS485_BAUD_RATES
    int first_id;                     // 1..31
    int last_id;                      // first_id..31
    std::optional<double> timeout_s;  // per probe; none: automatic for each rate
    bool operator==(const ScanSettings&) const = default;
};

// The cards that listen at one rate other than the bus rate.
struct RescueGroup {
    int baud_rate;
    std::vector<int> slave_ids;
    bool operator==(const RescueGroup&) const = default;
};

struct RescueSettings {
    std::string port;
    int bus_baud;                     // the rate every group is moved to
    std::vector<RescueGroup> groups;  // at least one, none at bus_baud
    bool operator==(const RescueSettings&) const = default;
};

// The automatic probe deadline's allowance for the card to prepare its reply.
inline constexpr double SCAN_CARD_ALLOWANCE_S = 0.050;
inline constexpr int SCAN_TIMEOUT_MIN_MS = 10;
inline constexpr int SCAN_TIMEOUT_MAX_MS = 10000;

}  // namespace velmora
