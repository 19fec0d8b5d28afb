#pragma once

#include <string>
#include <vector>

#include "jobs/scan_settings.hpp"
#include "jobs/validation.hpp"

namespace velmora {

// The choices of "Velocidades:", in the order the combo box lists them.
inline constexpr const char* SCAN_RATES_BUS_ONLY = "Solo el baud del bus";
inline constexpr const char* SCAN_RATES_ALL = "Todas (1200 a 115200)";

struct ScanFieldTexts {
    bool facility_available = true;
    std::string port;      // the RTU tab's port
    std::string baud;      // the RTU tab's "Baud RS485"
    std::string rates;     // one of the two choices above
    std::string first_id;  // "ID desde:"
    std::string last_id;   // "ID hasta:"
    std::string timeout;   // "Timeout por ID (ms):"; empty (or blank) means automatic
};

// Port and bus rate as the RTU starters check them, then the id range, then the time-out;
// the first bad field gives its dialog. With every rate, the bus rate is searched first.
Validated<ScanSettings> validate_scan_settings(const ScanFieldTexts& fields);

// The cards to move: every found card at a rate other than the bus rate, grouped by rate in
// ascending order, each group's ids ascending and once. Nothing to move gives the dialog.
Validated<RescueSettings> rescue_settings(const std::string& port, int bus_baud,
                                          const std::vector<RescueGroup>& stranded);

}  // namespace velmora
