#pragma once

#include <QMargins>
#include <QString>
#include <QStringList>
#include <Qt>
#include <string>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QWheelEvent;
class QWidget;

namespace velmora {

class BoundText;

// A core text (UTF-8) for a widget.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// Slave ids as the window lists them: "3, 7, 12".
inline QString join_ids(const std::vector<int>& ids) {
    QStringList parts;
    for (int id : ids) parts.append(QString::number(id));
    return parts.join(", ");
}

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

// A labelled frame (the panels of the tabs) with its grid, 8 px inside on every side.
QGroupBox* panel(const QString& caption, const QString& object_name);
// A plain label that shows `var`, at least `chars` characters wide when `chars` > 0.
QLabel* value_label(BoundText& var, const QString& object_name, int chars);

// The "▶  Iniciar prueba" / "■  Detener" pair of a tab, centred in a frame of its own; the stop
// button starts disabled.
struct PlayStopRow {
    QWidget* frame;
    QPushButton* play;
    QPushButton* stop;
};
PlayStopRow play_stop_row(const QString& play_name, const QString& stop_name);

// Wheel over a scrolling view: one unit of `bar` (the step of its arrows) per wheel event, up
// for a positive delta. The event is consumed whatever its delta; returns true.
bool scroll_one_unit(QScrollBar* bar, QWheelEvent* event);

// "Mascara: 0x05": the mask's low 8 bits as two uppercase hexadecimal digits.
QString mask_text(int mask);
// "05": the low 8 bits of `value` as two uppercase hexadecimal digits.
QString hex_byte_text(int value);

// Paints a relay button: "ON" on green or "OFF" on grey, flat, with its own hover colour.
// `point_size` is 8 on the RTU tab and 9 on the TCP tab.
void paint_relay_button(QPushButton* button, bool on, int point_size, int pad_x, int pad_y);

}  // namespace velmora
