#pragma once

#include <QWidget>
#include <cstddef>
#include <vector>

#include "jobs/traffic_feed.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace velmora {

class TrafficLog;
class TrafficTableModel;

// The "Trafico" page: every frame on both transports as a table. `pump()` takes what the
// capture gathered since the last run as one batch; the table follows the newest row unless
// paused or scrolled up by the user.
class TrafficPage : public QWidget {
    Q_OBJECT
public:
    // Rows the table keeps: the capture's ring of each transport.
    static constexpr std::size_t MAX_ROWS = 2 * TRAFFIC_RING_SIZE;
    // Rows one pump run takes at most (20,000 a second at the 50 ms pump period, more than
    // anyone reads); when both sequences run flat out on loopback the older new rows of a run
    // are skipped, so a run stays short. The capture itself keeps them all in its rings.
    static constexpr std::size_t MAX_ROWS_PER_RUN = 1000;

    explicit TrafficPage(TrafficLog& log, QWidget* parent = nullptr);

    void pump();

    QCheckBox* capture_check = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* copy_button = nullptr;
    QComboBox* filter_combo = nullptr;
    QTableView* traffic_table = nullptr;

    bool paused() const { return paused_; }
    TrafficTableModel& model() { return *model_; }
    QSortFilterProxyModel& filtered() { return *filter_; }
    // What "Copiar" puts on the clipboard.
    QString copy_text() const;

private:
    void toggle_pause();
    void clear();
    void copy();
    void apply_filter(int index);

    TrafficLog& log_;
    TrafficFeed feed_;
    TrafficTableModel* model_ = nullptr;
    QSortFilterProxyModel* filter_ = nullptr;
    bool paused_ = false;
    std::vector<TrafficEntry> batch_;
};

}  // namespace velmora
