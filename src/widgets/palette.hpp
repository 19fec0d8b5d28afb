#pragma once

namespace velmora {

// Colours and fonts of the window. Every colour a widget sets is named here; the style sheet
// and the widgets that set their colours one by one (header band, relay buttons, log panes)
// take them from this list.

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

// Fixed colours of single looks.
inline constexpr const char* COLOR_WHITE = "#FFFFFF";             // header title, text on blue, red and green
inline constexpr const char* COLOR_TAB = "#E4EAF3";               // notebook tab
inline constexpr const char* COLOR_TAB_HOVER = "#DCE6F5";         // the same under the pointer
inline constexpr const char* COLOR_BUTTON = "#E8EDF5";            // plain button, relay that is off
inline constexpr const char* COLOR_BUTTON_HOVER = "#D8E1EE";      // the same under the pointer
inline constexpr const char* COLOR_PRIMARY_DISABLED = "#94A3B8";  // disabled Primary, disabled text
inline constexpr const char* COLOR_PRIMARY_DISABLED_TEXT = "#E2E8F0";
inline constexpr const char* COLOR_DANGER_DISABLED = "#CBD5E1";
inline constexpr const char* COLOR_DANGER_DISABLED_TEXT = "#F8FAFC";
inline constexpr const char* COLOR_TROUGH = "#DCE5F1";  // progress bar trough and border
inline constexpr const char* COLOR_HEADER_SUBTITLE = "#AFC7EA";
inline constexpr const char* COLOR_HEADER_VERSION = "#93A9C8";
inline constexpr const char* COLOR_LOG_TEXT = "#D9E5F5";

// Fonts. Missing families fall back to the toolkit's substitutes.
inline constexpr const char* FONT_UI = "Segoe UI";
inline constexpr const char* FONT_UI_SEMIBOLD = "Segoe UI Semibold";
inline constexpr const char* FONT_MONO = "Consolas";

}  // namespace velmora
