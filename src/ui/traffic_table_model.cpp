#include "ui/traffic_table_model.hpp"

#include <QFont>
#include <iterator>

namespace velmora {

namespace {

constexpr int BYTES_COLUMN = 4;

}  // namespace

TrafficTableModel::TrafficTableModel(std::size_t max_rows, QObject* parent)
    : QAbstractTableModel(parent), max_rows_(max_rows) {}

int TrafficTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TRAFFIC_COLUMN_COUNT;
}

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(traffic_cell(row(index.row()), index.column()));
    if (role == Qt::FontRole && index.column() == BYTES_COLUMN) {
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

void TrafficTableModel::append(std::vector<TrafficRow>&& batch) {
    if (batch.empty()) return;
    // A batch larger than the cap keeps only its newest rows.
    auto first = batch.begin();
    if (batch.size() > max_rows_) first += static_cast<std::ptrdiff_t>(batch.size() - max_rows_);
    const std::size_t incoming = static_cast<std::size_t>(std::distance(first, batch.end()));
    const std::size_t overflow = rows_.size() + incoming > max_rows_ ? rows_.size() + incoming - max_rows_ : 0;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    const int start = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), start, start + static_cast<int>(incoming) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(first), std::make_move_iterator(batch.end()));
    endInsertRows();
}

void TrafficTableModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

}  // namespace velmora
