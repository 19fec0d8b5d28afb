#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <vector>

#include "common/traffic_log.hpp"

namespace velmora {

// The rows of the "Trafico" table: the newest `max_rows` captured entries in a ring allocated
// once (memory does not grow however long the tool runs), added a batch at a time (one insert
// per batch, one removal at the front when the cap is passed). Cells are formatted when the
// view asks for them, so only the rows on screen are ever decoded.
class TrafficTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TrafficTableModel(const TrafficLog& log, std::size_t max_rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(const std::vector<TrafficEntry>& batch);
    void clear();
    const TrafficEntry& entry(int row) const { return ring_[(start_ + static_cast<std::size_t>(row)) % ring_.size()]; }

private:
    const TrafficLog& log_;
    std::vector<TrafficEntry> ring_;
    std::size_t start_ = 0;  // slot of row 0
    std::size_t count_ = 0;
};

}  // namespace velmora
