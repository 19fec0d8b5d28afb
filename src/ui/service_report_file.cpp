/*
 * Saves a service report to a file as CSV or PDF. save_service_report opens a QSaveFile, fills it
 * through report_csv or write_report_pdf, and commits it only when nothing failed, otherwise
 * returning the device's error text. The PDF is drawn through PdfPages, a cursor that hands out
 * vertical space on A4 pages: write_section asks it in turn for text lines, table rows and a chart
 * block, and it starts a new page when the next piece would pass the bottom. Each section after
 * the first begins on a fresh page.
 */
#include "ui/service_report_file.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>

#include "jobs/results_table.hpp"
#include "ui/response_chart.hpp"
#include "widgets/palette.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

namespace {

// Lays out text top to bottom on A4 pages, starting a new page when a block does not fit.
class PdfPages {
public:
    // The drawable area is the page's paint rectangle in device pixels, shifted to start at 0,0;
    // the painter is opened on the writer here, so the page layout and resolution must already be
    // set when PdfPages is built.
    explicit PdfPages(QPdfWriter& writer) : writer_(writer), painter_(&writer) {
        area_ = QRectF(QPointF(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
        body_font_ = QFont("DejaVu Sans", 9);
        painter_.setFont(body_font_);
    }

    QPainter& painter() { return painter_; }
    double width() const { return area_.width(); }
    // Measured for whichever font the painter holds at the call, on the writer, so that heights
    // match what is drawn.
    double line_height() { return QFontMetricsF(painter_.font(), &writer_).height(); }

    void new_page() {
        writer_.newPage();
        y_ = area_.top();
    }
    // Room for `height` more, on a new page if needed; returns the top of the block.
    double take(double height) {
        // A block that does not fit in the room left moves to a new page, except at the very top
        // of a page, where it is placed anyway so that an over-tall block cannot keep asking for
        // pages. Example: y 800, bottom 810, height 12, so a new page starts and the block's top
        // is the area's top.
        if (y_ > area_.top() && y_ + height > area_.bottom()) new_page();
        const double top = y_;
        y_ += height;
        return top;
    }
    // Capped at the bottom so y never passes it; the next take then starts a new page.
    void gap(double height) { y_ = std::min(y_ + height, area_.bottom()); }

    void text(const QString& line, const QFont& font) {
        painter_.setFont(font);
        const double h = line_height();
        const double top = take(h);
        painter_.drawText(QRectF(area_.left(), top, area_.width(), h), Qt::AlignLeft | Qt::AlignVCenter, line);
        // The body font is restored after each line so that later measurements and widths use it.
        painter_.setFont(body_font_);
    }
    void text(const QString& line) { text(line, body_font_); }

    void row(const std::array<QString, 9>& cells, const std::array<double, 9>& widths, bool header) {
        QFont font = body_font_;
        font.setBold(header);
        painter_.setFont(font);
        // Rows are 1.3 lines tall, with each cell's text inset 3 units on both sides and a border
        // line drawn under the row.
        const double h = line_height() * 1.3;
        const double top = take(h);
        double x = area_.left();
        if (header) painter_.fillRect(QRectF(x, top, area_.width(), h), QColor(COLOR_TABLE_HEADER));
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Names on the left, numbers on the right, as a technician reads a table.
            const auto align = (c == 0 || c == 8) ? Qt::AlignLeft : Qt::AlignRight;
            painter_.drawText(QRectF(x + 3, top, widths[c] - 6, h), align | Qt::AlignVCenter, cells[c]);
            x += widths[c];
        }
        painter_.setPen(QColor(COLOR_BORDER));
        painter_.drawLine(QPointF(area_.left(), top + h), QPointF(area_.right(), top + h));
        painter_.setPen(QColor(COLOR_TEXT));
        painter_.setFont(body_font_);
    }

    QRectF block(double height) { return QRectF(area_.left(), take(height), area_.width(), height); }

private:
    QPdfWriter& writer_;
    QPainter painter_;
    QRectF area_;
    QFont body_font_;
    double y_ = 0.0;
};

// The calls take space in order, so the page reads title, test facts, table, chart and log from
// top to bottom.
void write_section(PdfPages& pages, const ServiceReport& report, const ServiceReportSection& section) {
    QFont title("DejaVu Sans", 15, QFont::Bold);
    QFont heading("DejaVu Sans", 11, QFont::Bold);
    pages.text(q(report.app_name) + " " + q(report.app_version), title);
    pages.text("Informe de servicio \u00B7 " + q(section.title), heading);
    pages.gap(6);
    pages.text("Conexion: " + q(section.connection));
    pages.text("Inicio de la prueba: " + (section.started.empty() ? QString("-") : q(section.started)));
    pages.text("Fin de la prueba: " + (section.ended.empty() ? QString("-") : q(section.ended)));
    pages.text("Pausa: " + q(section.pause));
    pages.text("Ciclos completados: " + QString::number(section.cycles));
    pages.text("Comandos correctos: " + QString::number(section.confirmed) +
               "    Errores: " + QString::number(section.errors));
    pages.gap(8);

    // Each column as wide as its widest cell (the header in bold), the room left over shared
    // out evenly, so that no header or figure is ever cut.
    std::array<QString, 9> header;
    // Each column gets its widest cell, header in bold, plus 10; the room left on the page is
    // split evenly. Example: width 500 and columns adding to 410 give each of the nine 10 more;
    // when the columns are wider than the page the spare is 0 and none is narrowed.
    for (std::size_t c = 0; c < header.size(); ++c) header[c] = RESULTS_COLUMNS[c];
    std::array<double, 9> widths{};
    QFont bold = pages.painter().font();
    bold.setBold(true);
    // Both metrics are measured on the painter's device, and the body metrics use the painter's
    // current font, which each text and row call resets to the body font.
    const QFontMetricsF bold_metrics(bold, pages.painter().device());
    const QFontMetricsF body_metrics(pages.painter().font(), pages.painter().device());
    for (std::size_t c = 0; c < widths.size(); ++c) {
        widths[c] = bold_metrics.horizontalAdvance(header[c]);
        for (const auto& row : section.rows) widths[c] = std::max(widths[c], body_metrics.horizontalAdvance(q(row[c])));
        widths[c] += 10;
    }
    double used = 0;
    for (const double w : widths) used += w;
    const double spare = std::max(0.0, pages.width() - used) / static_cast<double>(widths.size());
    for (double& w : widths) w += spare;
    pages.row(header, widths, true);
    for (const auto& row : section.rows) {
        std::array<QString, 9> cells;
        for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = q(row[c]);
        pages.row(cells, widths, false);
    }
    pages.gap(10);

    pages.text("Tiempos de respuesta por tarjeta", heading);
    // The chart gets a fixed block 170 units tall, placed like any other block and moved to a new
    // page when it does not fit.
    ResponseChart::paint(pages.painter(), pages.block(170), section.bars);
    pages.gap(10);

    pages.text("Registro (ultimas " + QString::number(section.log_lines.size()) + " lineas)", heading);
    QFont mono("DejaVu Sans Mono", 8);
    for (const std::string& line : section.log_lines) pages.text(q(line), mono);
}

}  // namespace

ReportFormat report_format_for(const QString& path) {
    return path.endsWith(".csv", Qt::CaseInsensitive) ? ReportFormat::csv : ReportFormat::pdf;
}

// A4 portrait with 15 mm margins on each side; at 72 dpi one device unit is one point.
void write_report_pdf(QIODevice& device, const ServiceReport& report) {
    QPdfWriter writer(&device);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                     QPageLayout::Millimeter));
    writer.setResolution(72);  // one unit a point, as the fonts are sized
    writer.setTitle(QString::fromStdString(report.app_name) + " - Informe de servicio");
    writer.setCreator(QString::fromStdString(report.app_name + " " + report.app_version));
    PdfPages pages(writer);
    // Sections after the first start a new page; the first uses the page the writer opens with.
    bool first = true;
    for (const ServiceReportSection& section : report.sections) {
        if (!first) pages.new_page();
        first = false;
        write_section(pages, report, section);
    }
}

// Any failure returns the device's error text: opening, a short CSV write, an error left on the
// file after drawing the PDF, or the final commit. The failed write paths call cancelWriting so
// that the commit never runs; success returns nullopt.
std::optional<QString> save_service_report(const QString& path, ReportFormat format, const ServiceReport& report) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (format == ReportFormat::csv) {
        const std::string csv = report_csv(report);
        if (file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size())) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
    } else {
        write_report_pdf(file, report);
        if (file.error() != QFileDevice::NoError) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace velmora
