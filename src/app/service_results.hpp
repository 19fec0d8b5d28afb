#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "common/event.hpp"
#include "jobs/card_results.hpp"
#include "jobs/results_table.hpp"
#include "jobs/service_report.hpp"
#include "jobs/settings.hpp"

class QWidget;

namespace velmora {

class Dialogs;
class ResultsPage;
class RtuTab;
class TcpTab;

// The per-card results of both sides and what the window makes of them: the figures the jobs
// collect, the models the event pump feeds, the "Resultados" page and the service report with
// the facts of each side's last relay sequence. Owned by the application object.
class ServiceResults {
public:
    ServiceResults(RtuTab& rtu, TcpTab& tcp, Dialogs& dialogs);
    ~ServiceResults();

    // Written by the job threads.
    CardResults rtu_results{CARD_COUNT};
    CardResults tcp_results{1};

    // The "Resultados" page, built once inside the Diagnostico tab's notebook.
    ResultsPage* build_page(QWidget* parent);
    ResultsPage* page() const;

    // A relay sequence starts: its side's figures are cleared and its facts noted.
    void sequence_started(const SequenceSettings& settings);
    void tcp_sequence_started(const TcpSequenceSettings& settings);
    void sequence_finished();
    void tcp_sequence_finished();

    // A card's totals from the jobs.
    void apply(const ev::CardResult& e);
    void apply(const ev::TcpCardResult& e);
    // After each run of the event pump: the page redraws what changed, at most ten times a second.
    void after_pump_run(double now_s);

    ServiceReport make_report() const;

    // What the page shows, as of the last pump run.
    const ResultsTable& rtu_table() const { return rtu_table_; }
    const ResultsTable& tcp_table() const { return tcp_table_; }

private:
    struct RunFacts {
        QString connection;
        QString pause;
        QString started;
        QString ended;
    };
    ServiceReportSection rtu_section() const;
    ServiceReportSection tcp_section() const;

    RtuTab& rtu_;
    TcpTab& tcp_;
    Dialogs& dialogs_;
    ResultsTable rtu_table_{rtu_results, false};
    ResultsTable tcp_table_{tcp_results, true};
    RunFacts rtu_run_;
    RunFacts tcp_run_;
    // The window owns the page; it may go first (the window is destroyed before its object).
    QPointer<ResultsPage> page_;
};

}  // namespace velmora
