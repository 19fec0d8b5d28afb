#pragma once

#include "app/version.hpp"
#include "ui/tab_constants.hpp"
#include "widgets/palette.hpp"

namespace velmora {

// Program constants of the window shell. The tabs' constants (ui/tab_constants.hpp) and the
// palette (widgets/palette.hpp) come with this header; APP_VERSION is the project's version
// from CMakeLists.txt (app/version.hpp is generated at configure time).

inline constexpr const char* APP_NAME = "Velmora Modbus Tester";

inline constexpr int MIN_WINDOW_WIDTH = 960;
inline constexpr int MIN_WINDOW_HEIGHT = 640;
inline constexpr int EVENT_PUMP_PERIOD_MS = 50;

}  // namespace velmora
