/*
 * Holds captured entries in a fixed-size ring, where view row r lives in slot (start_ + r) % size
 * and row 0 is the oldest. `append` drops rows from the front when the cap would be passed, then
 * inserts the batch at the end, wrapping each change in the model's begin/end notifications.
 * `data` formats cell text only when asked, through `traffic_cell_text`, and gives the bytes
 * column a monospace font.
 */
#include "ui/traffic_table_model.hpp"

#include <QFont>
#include <algorithm>

#include "jobs/traffic_feed.hpp"

namespace velmora {

namespace {

// Only this column is drawn in the monospace font.
constexpr int BYTES_COLUMN = 4;

}  // namespace

// A zero `max_rows` still yields one slot, so the modulo in `entry()` and `append()` never divides
// by zero.
TrafficTableModel::TrafficTableModel(const TrafficLog& log, std::size_t max_rows, QObject* parent)
    : QAbstractTableModel(parent), log_(log), ring_(std::max<std::size_t>(max_rows, 1)) {}

int TrafficTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no item has children.
    return parent.isValid() ? 0 : static_cast<int>(count_);
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TRAFFIC_COLUMN_COUNT;
}

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(count_)) return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(traffic_cell_text(entry(index.row()), log_, index.column()));
    if (role == Qt::FontRole && index.column() == BYTES_COLUMN) {
        // The font is built on the first request and then shared by every later call.
        static const QFont mono = [] {
            QFont f(QStringLiteral("Consolas"));
            f.setStyleHint(QFont::Monospace);
            return f;
        }();
        return mono;
    }
    return {};
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= TRAFFIC_COLUMN_COUNT)
        return {};
    return QString::fromUtf8(TRAFFIC_COLUMNS[section]);
}

void TrafficTableModel::append(const std::vector<TrafficEntry>& batch) {
    if (batch.empty()) return;
    const std::size_t capacity = ring_.size();
    // A batch larger than the cap keeps only its newest entries.
    const std::size_t first = batch.size() > capacity ? batch.size() - capacity : 0;
    const std::size_t incoming = batch.size() - first;
    const std::size_t overflow = count_ + incoming > capacity ? count_ + incoming - capacity : 0;
    if (overflow > 0) {
        // The begin/end calls must bracket the change to start_ and count_ so attached views and
        // proxies drop exactly the oldest rows.
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        start_ = (start_ + overflow) % capacity;
        count_ -= overflow;
        endRemoveRows();
    }
    const int row = static_cast<int>(count_);
    beginInsertRows(QModelIndex(), row, row + static_cast<int>(incoming) - 1);
    // Each entry goes into the slot just past the current last row, and count_ grows per entry, so
    // the range announced above matches what is written.
    for (std::size_t i = first; i < batch.size(); ++i) ring_[(start_ + count_++) % capacity] = batch[i];
    endInsertRows();
}

void TrafficTableModel::clear() {
    // The slots are not freed; later appends overwrite them.
    beginResetModel();
    start_ = 0;
    count_ = 0;
    endResetModel();
}

}  // namespace velmora
