/*
 * Asks for the content widget's full preferred size, widened by the vertical scroll bar's
 * preferred width and the frame on both sides, and falls back to the base hint when there is no
 * content.
 */
#include "widgets/content_scroll_area.hpp"

#include <QScrollBar>

namespace velmora {

QSize ContentScrollArea::sizeHint() const {
    if (!widget()) return QScrollArea::sizeHint();
    const QSize content = widget()->sizeHint();
    const int bar = verticalScrollBar()->sizeHint().width();
    return {content.width() + bar + 2 * frameWidth(), content.height() + 2 * frameWidth()};
}

}  // namespace velmora
