#pragma once

#include <QRectF>
#include <QWidget>
#include <vector>

#include "jobs/service_report.hpp"

class QPainter;

namespace velmora {

// A small bar chart of each card's mean and 95th-percentile response time, side by side per
// card, on a shared millisecond scale. The same drawing serves the page and the PDF report.
class ResponseChart : public QWidget {
public:
    explicit ResponseChart(QWidget* parent = nullptr);

    void set_bars(std::vector<ResponseBar> bars);
    const std::vector<ResponseBar>& bars() const { return bars_; }

    static void paint(QPainter& painter, const QRectF& area, const std::vector<ResponseBar>& bars);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ResponseBar> bars_;
};

}  // namespace velmora
