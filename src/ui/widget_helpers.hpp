#pragma once

#include <QMargins>
#include <QString>
#include <Qt>

class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace velmora {

// Outer space around a widget in its grid cell: left, top, right, bottom in pixels.
inline QMargins space(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }
inline QMargins space_x(int left, int right) { return {left, 0, right, 0}; }

// Places `widget` in `grid` with outer space around it. Full width when `align` is 0.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int row_span = 1, int column_span = 1,
           Qt::Alignment align = Qt::Alignment(), QMargins outer = {});

// Width of `chars` characters of the widget's font (the width of '0', as Tk measures).
int char_width(const QWidget* widget, int chars);

// A frame themed with the window background, its grid with the given inner padding.
QWidget* themed_frame(QWidget* parent = nullptr, int padding = 0);
QGridLayout* grid_of(QWidget* frame);

QLabel* label(const QString& text, const char* look = nullptr);
QPushButton* themed_button(const QString& text, const char* look, const QString& object_name);

// "Mascara: 0x05": the mask's low 8 bits as two uppercase hexadecimal digits.
QString mask_text(int mask);
QString hex2(int value);

// Paints a relay button: "ON" on green or "OFF" on grey, flat, with its own hover colour.
// `point_size` is 8 on the RTU tab and 9 on the TCP tab.
void paint_relay_button(QPushButton* button, bool on, int point_size, int pad_x, int pad_y);

}  // namespace velmora
