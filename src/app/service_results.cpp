/*
 * Links the relay jobs' per-card figures to the Resultados page and the service report. Each
 * side's CardResults feeds a ResultsTable: card-result events update the table, and after each
 * pump run the page redraws from it. A sequence start clears that side's results and table and
 * notes the connection, pause and start time, and the finish notes the end time. make_report turns
 * those facts, the tab's counters and log tail, and the table into one section per side that was
 * used.
 */
#include "app/service_results.hpp"

#include <QDateTime>
#include <QPlainTextEdit>
#include <cmath>

#include "app/constants.hpp"
#include "app/dialogs.hpp"
#include "ui/results_page.hpp"
#include "ui/rtu_tab.hpp"
#include "ui/tcp_tab.hpp"

namespace velmora {

namespace {

QString now_text() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"); }

// Seconds are rounded to whole milliseconds, for example 0.1234 s gives "123 ms".
QString pause_text(double pause_s) { return QString::number(std::llround(pause_s * 1000.0)) + " ms"; }

std::vector<std::string> last_log_lines(const QPlainTextEdit* pane) {
    // A null pane gives no lines; otherwise its full text goes to last_lines with the
    // REPORT_LOG_LINES limit.
    return pane ? last_lines(pane->toPlainText().toStdString(), REPORT_LOG_LINES) : std::vector<std::string>{};
}

}  // namespace

ServiceResults::ServiceResults(RtuTab& rtu, TcpTab& tcp, Dialogs& dialogs) : rtu_(rtu), tcp_(tcp), dialogs_(dialogs) {}

ServiceResults::~ServiceResults() = default;

ResultsPage* ServiceResults::build_page(QWidget* parent) {
    // The hooks capture this, so they depend on this object outliving the page, which the window
    // owns.
    ResultsPage::Hooks hooks;
    hooks.make_report = [this] { return make_report(); };
    // The file-name dialog is parented to the page, read through page_ at the moment the hook
    // runs.
    hooks.ask_file_name = [this] { return ask_report_file_name(page_.data()); };
    hooks.show_error = [this](const QString& title, const QString& text) { dialogs_.error(title, text); };
    page_ = new ResultsPage(rtu_table_, tcp_table_, std::move(hooks), parent);
    return page_;
}

ResultsPage* ServiceResults::page() const { return page_.data(); }

void ServiceResults::sequence_started(const SequenceSettings& settings) {
    // Clearing the results starts a new generation, so card-result events still queued from the
    // previous run are dropped as stale.
    rtu_results.clear();
    rtu_table_.clear();
    // The end time stays empty until sequence_finished sets it.
    rtu_run_ = {QStringLiteral("Puerto %1, %2 baudios 8E1")
                    .arg(QString::fromStdString(settings.port), QString::number(settings.baud_rate)),
                pause_text(settings.pause_s), now_text(), QString()};
    // The page, once built, is refreshed at once so the cleared figures show without waiting for
    // the next pump run.
    if (page_) page_->refresh(0.0, true);
}

// Same steps as sequence_started for the TCP side, with host, port and unit id as the connection
// text.
void ServiceResults::tcp_sequence_started(const TcpSequenceSettings& settings) {
    tcp_results.clear();
    tcp_table_.clear();
    const TcpConnectionSettings& c = settings.connection;
    tcp_run_ = {QStringLiteral("%1:%2, Unit ID %3")
                    .arg(QString::fromStdString(c.host), QString::number(c.port), QString::number(c.unit_id)),
                pause_text(settings.pause_s), now_text(), QString()};
    if (page_) page_->refresh(0.0, true);
}

// Only the end time changes; the other facts stay for the report until the next start.
void ServiceResults::sequence_finished() { rtu_run_.ended = now_text(); }

void ServiceResults::tcp_sequence_finished() { tcp_run_.ended = now_text(); }

// The table takes the totals as they come, and the page shows them only at the next
// after_pump_run.
void ServiceResults::apply(const ev::CardResult& e) { rtu_table_.apply(e.totals); }

void ServiceResults::apply(const ev::TcpCardResult& e) { tcp_table_.apply(e.totals); }

void ServiceResults::after_pump_run(double now_s) {
    // Before the page is built, pump runs update only the tables.
    if (page_) page_->refresh(now_s);
}

// Connection and pause come from the last sequence's facts, or from the tab's current fields when
// none has run; times come only from the facts, while counters and log are read from the tab as
// they stand now.
ServiceReportSection ServiceResults::rtu_section() const {
    ServiceReportSection s;
    s.title = "Modbus RTU";
    // Without a sequence since the start, the facts are the fields as they stand.
    s.connection = (rtu_run_.connection.isEmpty()
                        ? QStringLiteral("Puerto %1, %2 baudios 8E1").arg(rtu_.port_var.value(), rtu_.baud_var.value())
                        : rtu_run_.connection)
                       .toStdString();
    // The field already holds the number of milliseconds, so only the unit is appended.
    s.pause = (rtu_run_.pause.isEmpty() ? rtu_.pause_var.value() + " ms" : rtu_run_.pause).toStdString();
    s.started = rtu_run_.started.toStdString();
    s.ended = rtu_run_.ended.toStdString();
    // Counters are parsed from the tab's text fields, and text that is not a number gives 0.
    s.cycles = rtu_.cycles_var.value().toLongLong();
    s.confirmed = rtu_.requests_var.value().toLongLong();
    s.errors = rtu_.errors_var.value().toLongLong();
    fill_report_section(rtu_table_, s);
    s.log_lines = last_log_lines(rtu_.log);
    return s;
}

// Mirrors rtu_section with the TCP tab's fields, counters and log.
ServiceReportSection ServiceResults::tcp_section() const {
    ServiceReportSection s;
    s.title = "Modbus TCP";
    s.connection = (tcp_run_.connection.isEmpty()
                        ? QStringLiteral("%1:%2, Unit ID %3")
                              .arg(tcp_.tcp_host_var.value(), tcp_.tcp_port_var.value(), tcp_.tcp_unit_id_var.value())
                        : tcp_run_.connection)
                       .toStdString();
    s.pause = (tcp_run_.pause.isEmpty() ? tcp_.tcp_pause_var.value() + " ms" : tcp_run_.pause).toStdString();
    s.started = tcp_run_.started.toStdString();
    s.ended = tcp_run_.ended.toStdString();
    s.cycles = tcp_.tcp_cycles_var.value().toLongLong();
    s.confirmed = tcp_.tcp_requests_var.value().toLongLong();
    s.errors = tcp_.tcp_errors_var.value().toLongLong();
    fill_report_section(tcp_table_, s);
    s.log_lines = last_log_lines(tcp_.tcp_log);
    return s;
}

ServiceReport ServiceResults::make_report() const {
    ServiceReport report{APP_NAME, APP_VERSION, now_text().toStdString(), {}};
    // A page per transport that was used: a sequence started or a card with an attempt.
    const bool rtu_used = !rtu_run_.started.isEmpty() || !rtu_table_.present_rows().empty();
    const bool tcp_used = !tcp_run_.started.isEmpty() || !tcp_table_.present_rows().empty();
    // RTU is included whenever TCP is unused, so a report always has a section: neither used gives
    // only RTU, and both used gives RTU then TCP.
    if (rtu_used || !tcp_used) report.sections.push_back(rtu_section());
    if (tcp_used) report.sections.push_back(tcp_section());
    return report;
}

}  // namespace velmora
