/*
 * Builds the results page: a read-only table of per-card figures from both sides' models, the
 * response-time chart under it, and the two report buttons. Changed row indexes flow from each
 * ResultsTable's refresh() into pending_ through gather_changes(). redraw_pending() then either
 * rebuilds the whole table, when a row appeared or vanished, or rewrites only the changed rows in
 * place, and after that rebuilds the chart bars from both models. shown_ maps table rows to (side,
 * index) keys, and its lookups assume it is ordered by side first, then index. The report buttons
 * do their work only through the Hooks passed in.
 */
#include "ui/results_page.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

#include "ui/response_chart.hpp"
#include "ui/service_report_file.hpp"
#include "widgets/widget_helpers.hpp"

namespace velmora {

// The table starts with no rows, and rebuild_layout() sets them; row stretches of 3 and 2 give the
// table three fifths of any spare height, and the stretch on empty column 2 keeps both buttons at
// their natural width on the left.
ResultsPage::ResultsPage(ResultsTable& rtu, ResultsTable& tcp, Hooks hooks, QWidget* parent)
    : QWidget(parent), rtu_(rtu), tcp_(tcp), hooks_(std::move(hooks)) {
    setObjectName("results_page");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);

    table_ = new QTableWidget(0, static_cast<int>(RESULTS_COLUMNS.size()), this);
    table_->setObjectName("results_table");
    table_->setAccessibleName("Resultados por tarjeta");
    QStringList headers;
    for (const char* column : RESULTS_COLUMNS) headers << column;
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    grid->addWidget(table_, 0, 0, 1, 3);

    chart_ = new ResponseChart(this);
    chart_->setObjectName("results_chart");
    chart_->setMinimumHeight(170);
    grid->addWidget(chart_, 1, 0, 1, 3);

    save_button_ = themed_button("Guardar informe...", "Primary", "save_report_button");
    copy_button_ = themed_button("Copiar informe", "Primary", "copy_report_button");
    save_button_->setAccessibleName("Guardar informe...");
    copy_button_->setAccessibleName("Copiar informe");
    grid->addWidget(save_button_, 2, 0);
    grid->addWidget(copy_button_, 2, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 3);
    grid->setRowStretch(1, 2);
    connect(save_button_, &QPushButton::clicked, this, &ResultsPage::save_report);
    connect(copy_button_, &QPushButton::clicked, this, &ResultsPage::copy_report);
}

// Example: with the last redraw at 4.98 s, a call at 5.03 s is 0.05 s later, under
// MIN_REFRESH_INTERVAL_S, so it returns false and the gathered rows wait in pending_; the initial
// -1e9 lets the first call pass.
bool ResultsPage::refresh(double now_s, bool force) {
    // The models keep collecting between redraws; what changed is gathered every call so that
    // a row is redrawn once however many events touched it.
    gather_changes();
    if (!force && (!isVisible() || now_s - last_refresh_s_ < MIN_REFRESH_INTERVAL_S)) return false;
    // Nothing to draw leaves last_refresh_s_ unchanged, so the next real change is not held back
    // by this empty call.
    if (pending_[0].empty() && pending_[1].empty()) return false;
    last_refresh_s_ = now_s;
    redraw_pending();
    return true;
}

// Indexes are appended, not merged, so a row changed in several gathered batches appears several
// times until redraw_pending() dedupes it.
void ResultsPage::gather_changes() {
    for (int side = 0; side < 2; ++side) {
        std::vector<std::size_t> changed = model(side).refresh();
        pending_[side].insert(pending_[side].end(), changed.begin(), changed.end());
    }
}

// Duplicates in pending_ are harmless in the layout check below, since it only asks whether any
// changed row's presence differs from the table.
void ResultsPage::redraw_pending() {
    // A row that appears or disappears (first attempt at a card, a sequence start) changes
    // the layout; otherwise only the changed rows are redrawn where they stand.
    bool layout_changed = false;
    for (int side = 0; side < 2; ++side) {
        for (const std::size_t index : pending_[side]) {
            const Key key{side, index};
            const bool shown = std::binary_search(shown_.begin(), shown_.end(), key);
            if (shown != model(side).row(index).present) layout_changed = true;
        }
    }
    if (layout_changed) {
        // A rebuild draws every present row, which covers every pending one as well.
        rebuild_layout();
    } else {
        for (int side = 0; side < 2; ++side) {
            // Sorting and removing duplicates makes a row touched by several batches draw once.
            std::sort(pending_[side].begin(), pending_[side].end());
            pending_[side].erase(std::unique(pending_[side].begin(), pending_[side].end()), pending_[side].end());
            for (const std::size_t index : pending_[side]) {
                const Key key{side, index};
                const auto at = std::lower_bound(shown_.begin(), shown_.end(), key);
                // Present and gone again between two redraws: never shown, nothing to draw.
                if (at == shown_.end() || *at != key) continue;
                // The row's position in shown_ is its table row, because rebuild_layout() laid the
                // table out in shown_ order.
                draw_row(static_cast<int>(at - shown_.begin()), key);
            }
        }
    }
    pending_[0].clear();
    pending_[1].clear();
    // The chart is rebuilt from the whole models, not just the pending rows.
    update_chart();
}

void ResultsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Out of sight the page only gathered what changed; in sight it is current at once.
    gather_changes();
    // This path skips the interval check and does not move last_refresh_s_.
    redraw_pending();
}

// setRowCount keeps existing items in rows that remain, so draw_row() rewrites only text that now
// differs.
void ResultsPage::rebuild_layout() {
    shown_.clear();
    for (int side = 0; side < 2; ++side)
        for (const std::size_t index : model(side).present_rows()) shown_.push_back({side, index});
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (std::size_t i = 0; i < shown_.size(); ++i) draw_row(static_cast<int>(i), shown_[i]);
}

// Items are created on first use, and alignment is set only then: columns 0 and 8 left, the rest
// right. rows_redrawn_ counts one per call, whatever the number of cells changed.
void ResultsPage::draw_row(int table_row, const Key& key) {
    const auto cells = model(key.side).cells(key.index);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const QString text = QString::fromStdString(cells[c]);
        QTableWidgetItem* item = table_->item(table_row, static_cast<int>(c));
        if (!item) {
            item = new QTableWidgetItem(text);
            item->setTextAlignment((c == 0 || c == 8) ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                      : (Qt::AlignRight | Qt::AlignVCenter));
            table_->setItem(table_row, static_cast<int>(c), item);
        } else if (item->text() != text) {
            item->setText(text);
        }
    }
    ++rows_redrawn_;
}

// Appends without clearing, so one section can collect both sides; every present row gives a table
// row, but only rows with at least one timing sample give a bar.
void fill_report_section(const ResultsTable& table, ServiceReportSection& section) {
    for (const std::size_t index : table.present_rows()) {
        section.rows.push_back(table.cells(index));
        const ResultsTable::Row& row = table.row(index);
        if (row.times.samples == 0) continue;
        const std::string label = table.card_label(index);
        // "Tarjeta 12" is drawn as "12" under its bars; the TCP card keeps its name.
        const std::string short_label = label.rfind("Tarjeta ", 0) == 0 ? label.substr(8) : label;
        section.bars.push_back({short_label, row.times.mean_ms, row.times.p95_ms});
    }
}

void ResultsPage::update_chart() {
    // Both sides fill one section so the chart shows RTU bars first, then TCP; the section's rows
    // are built too but only the bars are used.
    ServiceReportSection both;
    fill_report_section(rtu_, both);
    fill_report_section(tcp_, both);
    chart_->set_bars(std::move(both.bars));
}

void ResultsPage::save_report() {
    const QString path = hooks_.ask_file_name ? hooks_.ask_file_name() : QString();
    // An empty path covers both a cancelled dialog and a missing ask_file_name hook.
    if (path.isEmpty()) return;
    // The format is chosen from the path, and a failure is reported only when a show_error hook is
    // set.
    const auto error = save_service_report(path, report_format_for(path), hooks_.make_report());
    if (error && hooks_.show_error)
        hooks_.show_error("Informe", "No se pudo guardar el informe en " + path + ":\n" + *error);
}

void ResultsPage::copy_report() {
    QApplication::clipboard()->setText(QString::fromStdString(report_text(hooks_.make_report())));
}

// getSaveFileName writes the chosen filter back into `filter`, which starts as PDF.
QString ask_report_file_name(QWidget* parent) {
    QString filter = "PDF (*.pdf)";
    QString path = QFileDialog::getSaveFileName(parent, "Guardar informe", "informe-velmora.pdf",
                                                "PDF (*.pdf);;CSV (*.csv)", &filter);
    if (path.isEmpty()) return path;
    // A name typed without an extension takes the one of the chosen format.
    if (!path.contains('.') || QFileInfo(path).suffix().isEmpty()) path += filter.startsWith("CSV") ? ".csv" : ".pdf";
    return path;
}

}  // namespace velmora
