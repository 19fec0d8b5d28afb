#pragma once

#include <QSize>

namespace velmora {

struct WindowPlacement {
    int x;
    int y;
    int width;
    int height;
    bool maximise;
    bool operator==(const WindowPlacement&) const = default;
};

// Size and place a window that asks for `requested` on a screen of `screen` pixels: never
// more than the screen less a margin (but not under 960 x 640), centred horizontally and
// 20 pixels above the vertical centre; maximised when it asked for more than fits.
WindowPlacement fit_window(QSize requested, QSize screen);

}  // namespace velmora
