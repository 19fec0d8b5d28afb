/*
 * Draws a bar chart of response times per card, with each card's mean and 95th percentile side by
 * side in its own slot. The scale runs from 0 to the largest value rounded up by nice_ceiling.
 * set_bars stores a new list and asks for a repaint only when it differs from the held one.
 * paintEvent fills the background and calls paint with the area inset by 4 pixels. paint takes the
 * painter, area and bars as arguments and draws the legend on top, the scale labels on the left
 * and the card labels under the bars.
 */
#include "ui/response_chart.hpp"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "widgets/palette.hpp"

namespace velmora {

namespace {

// Mean in the brand blue, 95th percentile in amber; the axis muted.
const QColor MEAN_COLOR(COLOR_BLUE);
const QColor P95_COLOR(COLOR_CHART_P95);
const QColor AXIS_COLOR(COLOR_MUTED);
const QColor TEXT_COLOR(COLOR_TEXT);

// A round top for the scale: 1, 2 or 5 times a power of ten, at least the largest bar.
double nice_ceiling(double value) {
    if (value <= 0.0) return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value) return step * power;
    return 10.0 * power;
}

}  // namespace

ResponseChart::ResponseChart(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(150);
    setAccessibleName("Tiempos de respuesta por tarjeta");
}

void ResponseChart::set_bars(std::vector<ResponseBar> bars) {
    // An unchanged list skips the repaint.
    if (bars == bars_) return;
    bars_ = std::move(bars);
    update();
}

void ResponseChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(COLOR_CARD));
    paint(painter, QRectF(rect()).adjusted(4, 4, -4, -4), bars_);
}

void ResponseChart::paint(QPainter& painter, const QRectF& area, const std::vector<ResponseBar>& bars) {
    // Saved here and restored on every return, so the caller's painter comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(painter.font());
    const double line = metrics.height();

    // Legend on top, labels of the scale on the left, card labels under the bars.
    const double legend_y = area.top() + line;
    painter.setPen(TEXT_COLOR);
    double x = area.left();
    for (const auto& [color, text] :
         {std::pair{MEAN_COLOR, QString("Promedio (ms)")}, std::pair{P95_COLOR, QString("P95 (ms)")}}) {
        painter.fillRect(QRectF(x, legend_y - line * 0.7, line * 0.7, line * 0.7), color);
        painter.drawText(QPointF(x + line, legend_y), text);
        // The next legend entry starts after the swatch, a gap and this entry's text width.
        x += line * 1.5 + metrics.horizontalAdvance(text);
    }

    double top = 0.0;
    for (const ResponseBar& bar : bars) top = std::max({top, bar.mean_ms, bar.p95_ms});
    top = nice_ceiling(top);
    const QString top_text = QString::number(top, 'g', 6);
    const double scale_width = metrics.horizontalAdvance(top_text) + line * 0.5;
    // The plot starts 0.6 lines below the legend baseline and leaves 1.4 lines at the bottom for
    // the card labels.
    const QRectF plot(area.left() + scale_width, legend_y + line * 0.6, area.width() - scale_width,
                      area.bottom() - line * 1.4 - (legend_y + line * 0.6));
    // In an area too small for a plot, only the legend is drawn.
    if (plot.height() <= 1 || plot.width() <= 1) {
        painter.restore();
        return;
    }
    painter.setPen(AXIS_COLOR);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    painter.drawText(QRectF(area.left(), plot.top() - line / 2, scale_width - line * 0.25, line),
                     Qt::AlignRight | Qt::AlignVCenter, top_text);
    painter.drawText(QRectF(area.left(), plot.bottom() - line / 2, scale_width - line * 0.25, line),
                     Qt::AlignRight | Qt::AlignVCenter, "0");
    if (bars.empty()) {
        painter.drawText(plot, Qt::AlignCenter, "Sin tiempos de respuesta");
        painter.restore();
        return;
    }

    // Each bar pair gets an equal slot: a 400-pixel plot with 4 cards gives slots of 100 and bars
    // 35 wide, unless two lines of text are narrower. The mean bar sits just left of the slot
    // centre and the P95 bar just right of it.
    const double slot = plot.width() / static_cast<double>(bars.size());
    const double bar_width = std::min(slot * 0.35, line * 2.0);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double centre = plot.left() + slot * (static_cast<double>(i) + 0.5);
        const auto bar_rect = [&](double ms, double left) {
            // The clamp keeps a negative value at zero height and never lets a bar rise above the
            // plot.
            const double height = plot.height() * std::clamp(ms / top, 0.0, 1.0);
            return QRectF(left, plot.bottom() - height, bar_width, height);
        };
        painter.fillRect(bar_rect(bars[i].mean_ms, centre - bar_width), MEAN_COLOR);
        painter.fillRect(bar_rect(bars[i].p95_ms, centre), P95_COLOR);
        painter.setPen(TEXT_COLOR);
        // Each card label is centred under its slot, 0.2 lines below the axis.
        painter.drawText(QRectF(centre - slot / 2, plot.bottom() + line * 0.2, slot, line), Qt::AlignCenter,
                         QString::fromStdString(bars[i].label));
    }
    painter.restore();
}

}  // namespace velmora
