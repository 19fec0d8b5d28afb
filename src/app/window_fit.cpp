/*
 * Computes a window's first geometry from its requested size and the screen size, capping it at
 * the screen less a margin and asking for maximise when the request was cut.
 */
#include "app/window_fit.hpp"

#include <algorithm>

#include "app/constants.hpp"

namespace velmora {

WindowPlacement fit_window(QSize requested, QSize screen) {
    // The margins are 60 and 100 pixels, but never below the minimum window size.
    const int available_width = std::max(MIN_WINDOW_WIDTH, screen.width() - 60);
    const int available_height = std::max(MIN_WINDOW_HEIGHT, screen.height() - 100);
    const int width = std::min(requested.width(), available_width);
    const int height = std::min(requested.height(), available_height);
    // Negative offsets are raised to 0 before any rounding could matter.
    const int x = std::max(0, (screen.width() - width) / 2);
    const int y = std::max(0, (screen.height() - height) / 2 - 20);
    // Requesting 1400 x 900 on a 1366 x 768 screen gives 1306 x 668 at (30, 30), maximised.
    const bool maximise = requested.width() > available_width || requested.height() > available_height;
    return {x, y, width, height, maximise};
}

}  // namespace velmora
