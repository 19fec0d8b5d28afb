#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <deque>
#include <vector>

#include "jobs/traffic_feed.hpp"

namespace velmora {

// The rows of the "Trafico" table: the newest `max_rows`, added a batch at a time (one insert
// per batch, one removal at the front when the cap is passed).
class TrafficTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TrafficTableModel(std::size_t max_rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(std::vector<TrafficRow>&& batch);
    void clear();
    const TrafficRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

private:
    std::size_t max_rows_;
    std::deque<TrafficRow> rows_;
};

}  // namespace velmora
