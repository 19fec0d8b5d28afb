#pragma once

#include <array>

#include "jobs/settings.hpp"
#include "rtu/frames.hpp"

namespace velmora {

// Constants of the two tabs. RS485_BAUD_RATES, RELAY_COUNT (rtu/frames.hpp) and CARD_COUNT,
// MAX_RETRIES (jobs/settings.hpp) are shared with the core.

inline constexpr int DEFAULT_VISIBLE_CARD_COUNT = 1;

// Where a card is first looked for on the workshop network.
inline constexpr const char* TCP_DEFAULT_HOST = "192.168.1.100";
inline constexpr int TCP_DEFAULT_PORT = 502;
inline constexpr int TCP_DEFAULT_UNIT_ID = 1;

// "Sec.", "Tarjeta", "ID", K1..K8, "Accion", "Estado".
inline constexpr std::array<int, 13> RTU_MANUAL_COLUMN_WIDTHS = {60, 72, 82, 64, 64, 64, 64, 64, 64, 64, 64, 132, 154};

// Lead of the notices shown when serial support is missing; the validation's dialog
// (serial_facility_missing_dialog) supplies the install command that follows it.
inline constexpr const char* SERIAL_MISSING_LEAD = "No se encontro el soporte de puertos serie del sistema.";

}  // namespace velmora
