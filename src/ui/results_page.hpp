#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "jobs/results_table.hpp"
#include "jobs/service_report.hpp"

class QPushButton;
class QTableWidget;

namespace velmora {

class ResponseChart;

// The "Resultados" page: the per-card table of both sides, a bar chart of each card's mean and
// 95th-percentile response time, and the service report ("Guardar informe...", "Copiar
// informe"). It reads the two sides' ResultsTable models, which the event pump feeds; the
// pump calls refresh() after every run, and the page redraws at most ten times a second and
// only the rows whose figures changed.
class ResultsPage : public QWidget {
public:
    struct Hooks {
        std::function<ServiceReport()> make_report;  // the report as of now, both sides
        std::function<QString()> ask_file_name;      // "" when the user cancels
        std::function<void(const QString& title, const QString& text)> show_error;
    };

    static constexpr double MIN_REFRESH_INTERVAL_S = 0.1;

    ResultsPage(ResultsTable& rtu, ResultsTable& tcp, Hooks hooks, QWidget* parent = nullptr);

    // Applies what changed in the models, unless the last redraw was less than 100 ms ago or
    // the page is out of sight; returns whether it redrew. `force` ignores both (a sequence
    // start clears the page). A page coming into sight redraws at once.
    bool refresh(double now_s, bool force = false);

    QTableWidget* table() const { return table_; }
    ResponseChart* chart() const { return chart_; }
    // Table cells redrawn since the page was built, for tests of the per-run work.
    long long rows_redrawn() const { return rows_redrawn_; }

    void save_report();
    void copy_report();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Key {
        int side;  // 0 RTU, 1 TCP
        std::size_t index;
        auto operator<=>(const Key&) const = default;
    };
    void gather_changes();
    void redraw_pending();
    void rebuild_layout();
    void draw_row(int table_row, const Key& key);
    void update_chart();
    ResultsTable& model(int side) const { return side == 0 ? rtu_ : tcp_; }

    ResultsTable& rtu_;
    ResultsTable& tcp_;
    Hooks hooks_;
    QTableWidget* table_;
    ResponseChart* chart_;
    QPushButton* save_button_;
    QPushButton* copy_button_;
    std::vector<Key> shown_;  // the table's rows, RTU card rows first, then TCP
    double last_refresh_s_ = -1e9;
    std::array<std::vector<std::size_t>, 2> pending_;  // changed rows not yet redrawn
    long long rows_redrawn_ = 0;
};

// The report's rows and chart bars of one side, from its model.
void fill_report_section(const ResultsTable& table, ServiceReportSection& section);

// The file-name question of "Guardar informe...": PDF by default, CSV as the other choice.
QString ask_report_file_name(QWidget* parent);

}  // namespace velmora
