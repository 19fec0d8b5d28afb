/*
 * Builders the tab code uses to assemble themed widgets: frames and group boxes with zero-spacing
 * grid layouts, labels and buttons tagged with the dynamic properties the window's style sheet
 * selects on, value labels handed to bind_label, and the play/stop pair of a tab. place puts a
 * widget into such a grid and wraps it in a padded holder when outer space is asked for. The rest
 * formats bytes as hex, scrolls a bar one step per wheel event, and gives relay buttons a style
 * sheet of their own, restyling one only when its on/off state flips.
 */
#include "widgets/widget_helpers.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVariant>
#include <QWheelEvent>

#include "widgets/bindings.hpp"
#include "widgets/bound_text.hpp"
#include "widgets/palette.hpp"

namespace velmora {

void place(QGridLayout* grid, QWidget* widget, int row, int column, int row_span, int column_span, Qt::Alignment align,
           QMargins outer) {
    // A null margin means no outer space, so the widget goes straight into the cell and no holder
    // is made.
    if (outer.isNull()) {
        grid->addWidget(widget, row, column, row_span, column_span, align);
        return;
    }
    // The outer space is the margin of a transparent holder that fills the cell; the widget
    // sits in it with the cell's alignment.
    auto* holder = new QWidget;
    // themed="frame" matches the sheet rule that gives frames the window background, so the holder
    // blends with the cell around it.
    holder->setProperty("themed", "frame");
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(outer);
    box->setSpacing(0);
    box->addWidget(widget, 0, align);
    grid->addWidget(holder, row, column, row_span, column_span);
}

int char_width(const QWidget* widget, int chars) {
    // Measures the digit zero and multiplies: an advance of 7 px for 18 characters gives 126 px.
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

QWidget* themed_frame(QWidget* parent, int padding) {
    auto* frame = new QWidget(parent);
    frame->setProperty("themed", "frame");
    // Without WA_StyledBackground a plain QWidget does not paint the background its style sheet
    // sets, so the themed colour would not be drawn.
    frame->setAttribute(Qt::WA_StyledBackground, true);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(padding, padding, padding, padding);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return frame;
}

// Precondition: frame's layout is a QGridLayout, as themed_frame sets up; the cast does not check
// it.
QGridLayout* grid_of(QWidget* frame) { return static_cast<QGridLayout*>(frame->layout()); }

QLabel* label(const QString& text, const char* look) {
    auto* widget = new QLabel(text);
    // A null look leaves the property unset, so only the sheet's plain QLabel rules apply.
    if (look) widget->setProperty("style", look);
    return widget;
}

QPushButton* themed_button(const QString& text, const char* look, const QString& object_name) {
    auto* button = new QPushButton(text);
    button->setProperty("style", look);
    button->setObjectName(object_name);
    // The accessible name repeats the caption, so the button can be told apart by its text as well
    // as by its object name.
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QGroupBox* panel(const QString& caption, const QString& object_name) {
    auto* box = new QGroupBox(caption);
    box->setObjectName(object_name);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return box;
}

QLabel* value_label(BoundText& var, const QString& object_name, int chars) {
    auto* widget = new QLabel;
    widget->setObjectName(object_name);
    bind_label(widget, var);
    // A zero or negative chars leaves the minimum width at its default.
    if (chars > 0) widget->setMinimumWidth(char_width(widget, chars));
    return widget;
}

PlayStopRow play_stop_row(const QString& play_name, const QString& stop_name) {
    PlayStopRow row{themed_frame(), themed_button(QString::fromUtf8("▶  Iniciar prueba"), "Primary", play_name),
                    themed_button(QString::fromUtf8("■  Detener"), "Danger", stop_name)};
    // Both buttons get room for 18 characters plus 20 px, so they share one minimum width whatever
    // their captions.
    for (QPushButton* button : {row.play, row.stop}) button->setMinimumWidth(char_width(button, 18) + 20);
    // An empty alignment lets the button fill its cell; space_x(4, 4) puts 4 px on each side
    // through a holder widget.
    place(grid_of(row.frame), row.play, 0, 0, 1, 1, {}, space_x(4, 4));
    place(grid_of(row.frame), row.stop, 0, 1, 1, 1, {}, space_x(4, 4));
    row.stop->setEnabled(false);
    return row;
}

bool scroll_one_unit(QScrollBar* bar, QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // The size of the delta is ignored: a full notch and a small touchpad delta both move one
    // singleStep, and a zero vertical delta only consumes the event.
    if (delta != 0) bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
    event->accept();
    return true;
}

// value & 0xFF keeps the low byte, so 5 gives "05" while 0x1AB and -1 give "AB" and "FF"; width 2
// with '0' padding and toUpper make two uppercase digits.
QString hex_byte_text(int value) { return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

QString mask_text(int mask) { return QStringLiteral("Mascara: 0x") + hex_byte_text(mask); }

void paint_relay_button(QPushButton* button, bool on, int point_size, int pad_x, int pad_y) {
    // A new style sheet makes Qt parse it and re-polish the button (about 80 us each); a mask
    // event changes one or two relays, so only a button whose state flips is styled again.
    const QVariant painted = button->property("relay_on");
    // An invalid property means the button was never painted, so the first call on a button styles
    // it whatever on is.
    if (painted.isValid() && painted.toBool() == on) return;
    const QString background = QString::fromUtf8(on ? COLOR_GREEN : COLOR_BUTTON);
    const QString hover = QString::fromUtf8(on ? COLOR_GREEN_HOVER : COLOR_BUTTON_HOVER);
    const QString foreground = QString::fromUtf8(on ? COLOR_WHITE : COLOR_TEXT);
    button->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    // The state is recorded before the sheet is set, so the next call can compare against it.
    button->setProperty("relay_on", on);
    // In this arg list %5 is pad_y and %6 is pad_x, matching the vertical-then-horizontal order of
    // CSS padding.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; padding: %5px %6px; "
                       "font-family: \"%7\", \"%8\"; font-weight: 600; font-size: %4pt; }"
                       "QPushButton:hover { background-color: %2; color: %3; }")
            .arg(background, hover, foreground, QString::number(point_size), QString::number(pad_y),
                 QString::number(pad_x), QString::fromUtf8(FONT_UI_SEMIBOLD), QString::fromUtf8(FONT_UI)));
}

}  // namespace velmora
