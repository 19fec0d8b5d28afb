/*
 * Builds the traffic page as a row of controls above a table view that reads a TrafficTableModel
 * through a QSortFilterProxyModel filtering on the channel column. `pump()` drains the TrafficFeed
 * into a reused batch vector and appends it to the model, scrolling to the newest row only when
 * the view was already at the end and not paused. The capture box writes straight to the
 * TrafficLog's enabled flag, while pause, clear, copy and the filter combo act only on the view
 * and model. `copy_text` maps proxy rows back to model rows, sorts them and formats them with
 * `make_traffic_row` and `traffic_rows_text`.
 */
#include "ui/traffic_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "common/traffic_log.hpp"
#include "ui/traffic_table_model.hpp"

namespace velmora {

namespace {

// Model column the proxy's fixed-string filter is matched against, so the combo's "RTU" or "TCP"
// text selects rows by this column's display text.
constexpr int CANAL_COLUMN = 1;

}  // namespace

// The feed is built with MAX_ROWS_PER_RUN, and the batch reserves that many entries once, so the
// clear-and-take cycle in `pump()` keeps the same capacity and does not reallocate.
TrafficPage::TrafficPage(TrafficLog& log, QWidget* parent) : QWidget(parent), log_(log), feed_(log, MAX_ROWS_PER_RUN) {
    batch_.reserve(MAX_ROWS_PER_RUN);
    setObjectName(QStringLiteral("traffic_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    capture_check = new QCheckBox(QStringLiteral("Capturar"), this);
    capture_check->setObjectName(QStringLiteral("capture_check"));
    capture_check->setAccessibleName(QStringLiteral("Capturar"));
    // The box starts from the log's current state rather than assuming capture is on or off.
    capture_check->setChecked(log_.enabled());
    pause_button = new QPushButton(QStringLiteral("Pausar"), this);
    pause_button->setObjectName(QStringLiteral("pause_button"));
    pause_button->setAccessibleName(QStringLiteral("Pausar"));
    clear_button = new QPushButton(QStringLiteral("Limpiar"), this);
    clear_button->setObjectName(QStringLiteral("clear_button"));
    clear_button->setAccessibleName(QStringLiteral("Limpiar"));
    copy_button = new QPushButton(QStringLiteral("Copiar"), this);
    copy_button->setObjectName(QStringLiteral("copy_button"));
    copy_button->setAccessibleName(QStringLiteral("Copiar"));
    auto* filter_label = new QLabel(QStringLiteral("Mostrar:"), this);
    filter_combo = new QComboBox(this);
    filter_combo->setObjectName(QStringLiteral("filter_combo"));
    filter_combo->setAccessibleName(QStringLiteral("Mostrar:"));
    // Item order matters: `apply_filter` treats index 0 as no filter and uses the other items'
    // text as the filter string.
    filter_combo->addItems({QStringLiteral("Todo"), QStringLiteral("RTU"), QStringLiteral("TCP")});
    filter_label->setBuddy(filter_combo);
    for (QPushButton* b : {pause_button, clear_button, copy_button}) {
        b->setProperty("style", QStringLiteral("Primary"));
        b->setCursor(Qt::PointingHandCursor);
    }
    controls->addWidget(capture_check);
    controls->addWidget(pause_button);
    controls->addWidget(clear_button);
    controls->addWidget(copy_button);
    controls->addStretch(1);
    controls->addWidget(filter_label);
    controls->addWidget(filter_combo);
    layout->addLayout(controls);

    // The view shows proxy rows, not model rows, so any row taken from the view must go through
    // `mapToSource` before `model_->entry()`.
    model_ = new TrafficTableModel(log_, MAX_ROWS, this);
    filter_ = new QSortFilterProxyModel(this);
    filter_->setSourceModel(model_);
    filter_->setFilterKeyColumn(CANAL_COLUMN);
    traffic_table = new QTableView(this);
    traffic_table->setObjectName(QStringLiteral("traffic_table"));
    traffic_table->setAccessibleName(QStringLiteral("Trafico"));
    traffic_table->setModel(filter_);
    traffic_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    traffic_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    traffic_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    traffic_table->setWordWrap(false);
    traffic_table->setAlternatingRowColors(true);
    traffic_table->verticalHeader()->setVisible(false);
    // Fixed row heights and column widths: the view never measures 20,000 rows.
    traffic_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6 px of padding.
    traffic_table->verticalHeader()->setDefaultSectionSize(traffic_table->fontMetrics().height() + 6);
    QHeaderView* header = traffic_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Widths are in character units: with a '0' 7 px wide, the first column is 14 * 7 + 16 = 114
    // px. The loop sets five columns, and the last one stretches to fill the view.
    const int ch = traffic_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[] = {14, 6, 8, 8, 44};
    for (int c = 0; c < 5; ++c) traffic_table->setColumnWidth(c, widths[c] * ch + 16);
    layout->addWidget(traffic_table, 1);

    // Toggling capture only switches the log on or off; rows already in the table stay.
    connect(capture_check, &QCheckBox::toggled, this, [this](bool on) { log_.set_enabled(on); });
    connect(pause_button, &QPushButton::clicked, this, &TrafficPage::toggle_pause);
    connect(clear_button, &QPushButton::clicked, this, &TrafficPage::clear);
    connect(copy_button, &QPushButton::clicked, this, &TrafficPage::copy);
    connect(filter_combo, &QComboBox::currentIndexChanged, this, &TrafficPage::apply_filter);
}

// `clear()` keeps the reserved capacity, and `take` fills the batch with at most MAX_ROWS_PER_RUN
// entries.
void TrafficPage::pump() {
    batch_.clear();
    feed_.take(batch_);
    if (batch_.empty()) return;
    // Follow only when the newest row was in sight before this batch.
    const QScrollBar* bar = traffic_table->verticalScrollBar();
    // This must be read before `append`, because new rows raise the scroll bar's maximum and the
    // value would then always look short of the end.
    const bool follow = !paused_ && bar->value() >= bar->maximum();
    model_->append(batch_);
    // A hidden page does not scroll; it catches up after resuming or after the next follow on a
    // visible page.
    if (follow && isVisible()) traffic_table->scrollToBottom();
}

void TrafficPage::toggle_pause() {
    paused_ = !paused_;
    pause_button->setText(paused_ ? QStringLiteral("Reanudar") : QStringLiteral("Pausar"));
    pause_button->setAccessibleName(pause_button->text());
    // Resuming jumps to the newest row, so the next `pump()` sees the bar at its maximum and keeps
    // following.
    if (!paused_) traffic_table->scrollToBottom();
}

// Empties only the table's ring; the TrafficLog and the feed are untouched, so new frames keep
// arriving on the next pump.
void TrafficPage::clear() { model_->clear(); }

QString TrafficPage::copy_text() const {
    std::vector<int> rows;
    // `selectedRows` gives proxy indices in selection order, so each is mapped to its model row
    // here and the rows are sorted below.
    const QModelIndexList selected = traffic_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected) rows.push_back(filter_->mapToSource(index).row());
    // With nothing selected, every row that passes the current filter is copied.
    if (rows.empty()) {
        for (int r = 0; r < filter_->rowCount(); ++r) rows.push_back(filter_->mapToSource(filter_->index(r, 0)).row());
    }
    // Model row 0 is the oldest entry, so sorting puts the copy in capture order; selecting rows 5
    // then 2 copies 2 before 5.
    std::sort(rows.begin(), rows.end());
    std::vector<TrafficRow> picked;
    picked.reserve(rows.size());
    for (int r : rows) picked.push_back(make_traffic_row(model_->entry(r), log_));
    std::vector<const TrafficRow*> pointers;
    // The pointers stay valid because `picked` is fully built before they are taken and is not
    // changed afterwards.
    for (const TrafficRow& row : picked) pointers.push_back(&row);
    return QString::fromStdString(traffic_rows_text(pointers));
}

void TrafficPage::copy() { QApplication::clipboard()->setText(copy_text()); }

void TrafficPage::apply_filter(int index) {
    // "Todo" shows every row; "RTU" and "TCP" only that channel's.
    filter_->setFilterFixedString(index == 0 ? QString() : filter_combo->itemText(index));
}

}  // namespace velmora
