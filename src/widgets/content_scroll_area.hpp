#pragma once

#include <QScrollArea>

namespace velmora {

// A vertically scrolling container that asks for the whole size of its content, so that
// the window's requested size counts every widget of the tab.
class ContentScrollArea : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override;
};

}  // namespace velmora
