#pragma once

#include <QString>

#include "widgets/palette.hpp"

namespace velmora {

// The one style sheet of the window, built from the palette. Themed widgets pick their
// named look through the dynamic property "style" (Primary, Danger, Status, Footer) and
// plain frames through "themed".
QString build_style_sheet();

}  // namespace velmora
