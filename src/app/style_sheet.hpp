#pragma once

#include <QString>

namespace velmora {

// The one style sheet of the window, built from the palette. Themed widgets pick their
// named look through the dynamic property "style" (Primary, Danger, Status, Footer) and
// plain frames through "themed".
QString build_style_sheet();

// Fonts of the window. Missing families fall back to the toolkit's substitutes.
inline constexpr const char* FONT_UI = "Segoe UI";
inline constexpr const char* FONT_UI_SEMIBOLD = "Segoe UI Semibold";
inline constexpr const char* FONT_MONO = "Consolas";

}  // namespace velmora
