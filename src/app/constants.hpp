#pragma once

#include <array>

#include "jobs/settings.hpp"
#include "rtu/frames.hpp"

namespace velmora {

// Program constants of the window. RS485_BAUD_RATES, RELAY_COUNT (rtu/frames.hpp) and
// CARD_COUNT, MAX_RETRIES (jobs/settings.hpp) are shared with the core.

inline constexpr const char* APP_NAME = "Velmora Modbus Tester";
inline constexpr const char* APP_VERSION = "2.4.0";

inline constexpr int DEFAULT_VISIBLE_CARD_COUNT = 1;

// Where a card is first looked for on the workshop network.
inline constexpr const char* TCP_DEFAULT_HOST = "192.168.1.100";
inline constexpr int TCP_DEFAULT_PORT = 502;
inline constexpr int TCP_DEFAULT_UNIT_ID = 1;

// "Sec.", "Tarjeta", "ID", K1..K8, "Accion", "Estado".
inline constexpr std::array<int, 13> RTU_MANUAL_COLUMN_WIDTHS = {60, 72, 82, 64, 64, 64, 64, 64, 64, 64, 64, 132, 154};

inline constexpr int MIN_WINDOW_WIDTH = 960;
inline constexpr int MIN_WINDOW_HEIGHT = 640;
inline constexpr int EVENT_PUMP_PERIOD_MS = 50;
inline constexpr int LOG_MAX_LINES = 500;
inline constexpr int LOG_CUT_LINES = 100;

// Palette.
inline constexpr const char* COLOR_NAVY = "#0B1628";
inline constexpr const char* COLOR_BLUE = "#2563EB";
inline constexpr const char* COLOR_BLUE_HOVER = "#1D4ED8";
inline constexpr const char* COLOR_GREEN = "#16A34A";
inline constexpr const char* COLOR_GREEN_HOVER = "#15803D";
inline constexpr const char* COLOR_RED = "#DC2626";
inline constexpr const char* COLOR_RED_HOVER = "#B91C1C";
inline constexpr const char* COLOR_BG = "#F3F6FB";
inline constexpr const char* COLOR_CARD = "#FFFFFF";
inline constexpr const char* COLOR_TEXT = "#172033";
inline constexpr const char* COLOR_MUTED = "#64748B";
inline constexpr const char* COLOR_BORDER = "#D8E0EC";

// Lead of the notices shown when serial support is missing; the validation's dialog
// (serial_facility_missing_dialog) supplies the install command that follows it.
inline constexpr const char* SERIAL_MISSING_LEAD = "No se encontro el soporte de puertos serie del sistema.";

}  // namespace velmora
