/*
 * Small builders shared by the tabs: grid placement with outer margins, character-based widths,
 * themed frames with gap-free grids, labels and buttons tagged with a "style" property, two-digit
 * hex formatting, and relay-button painting that restyles a button only when its state changes.
 */
#include "ui/widget_helpers.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include "app/constants.hpp"
#include "app/style_sheet.hpp"

namespace velmora {

void place(QGridLayout* grid, QWidget* widget, int row, int column, int row_span, int column_span, Qt::Alignment align,
           QMargins outer) {
    // With no outer margins, the widget goes straight into the cell with the requested alignment.
    if (outer.isNull()) {
        grid->addWidget(widget, row, column, row_span, column_span, align);
        return;
    }
    // The outer space is the margin of a transparent holder that fills the cell; the widget
    // sits in it with the cell's alignment.
    auto* holder = new QWidget;
    holder->setProperty("themed", "frame");
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(outer);
    box->setSpacing(0);
    // With a zero `align`, the widget fills the holder's width; otherwise it sits in the holder as
    // the cell would place it.
    box->addWidget(widget, 0, align);
    grid->addWidget(holder, row, column, row_span, column_span);
}

int char_width(const QWidget* widget, int chars) {
    // Example: if '0' is 7 px wide, 10 characters give 70 px.
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

QWidget* themed_frame(QWidget* parent, int padding) {
    auto* frame = new QWidget(parent);
    frame->setProperty("themed", "frame");
    // This attribute lets a plain QWidget paint the background its style sheet gives it.
    frame->setAttribute(Qt::WA_StyledBackground, true);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(padding, padding, padding, padding);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return frame;
}

// Assumes the frame's layout is a grid, as `themed_frame` sets up; the cast is not checked.
QGridLayout* grid_of(QWidget* frame) { return static_cast<QGridLayout*>(frame->layout()); }

QLabel* label(const QString& text, const char* look) {
    auto* widget = new QLabel(text);
    // A null `look` leaves the property unset.
    if (look) widget->setProperty("style", look);
    return widget;
}

QPushButton* themed_button(const QString& text, const char* look, const QString& object_name) {
    auto* button = new QPushButton(text);
    button->setProperty("style", look);
    button->setObjectName(object_name);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Keeps the low 8 bits and pads to two digits: 5 gives "05", 300 gives "2C", and -1 gives "FF".
QString hex2(int value) { return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

QString mask_text(int mask) { return QStringLiteral("Mascara: 0x") + hex2(mask); }

void paint_relay_button(QPushButton* button, bool on, int point_size, int pad_x, int pad_y) {
    // A new style sheet makes Qt parse it and re-polish the button (about 80 us each); a mask
    // event changes one or two relays, so only a button whose state flips is styled again.
    const QVariant painted = button->property("relay_on");
    // On the first call the property is not yet set, so every button is painted once.
    if (painted.isValid() && painted.toBool() == on) return;
    const QString background = on ? QString::fromUtf8(COLOR_GREEN) : QStringLiteral("#E8EDF5");
    const QString hover = on ? QString::fromUtf8(COLOR_GREEN_HOVER) : QStringLiteral("#D8E1EE");
    const QString foreground = on ? QStringLiteral("#FFFFFF") : QString::fromUtf8(COLOR_TEXT);
    button->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    button->setProperty("relay_on", on);
    // `arg` fills %1 to %8 in order, so padding gets pad_y then pad_x, which is vertical then
    // horizontal in the style sheet.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; padding: %5px %6px; "
                       "font-family: \"%7\", \"%8\"; font-weight: 600; font-size: %4pt; }"
                       "QPushButton:hover { background-color: %2; color: %3; }")
            .arg(background, hover, foreground, QString::number(point_size), QString::number(pad_y),
                 QString::number(pad_x), QString::fromUtf8(FONT_UI_SEMIBOLD), QString::fromUtf8(FONT_UI)));
}

}  // namespace velmora
