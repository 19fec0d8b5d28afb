// The Resultados page inside the real window: its place in the Diagnostico tab, the pump
// feeding it next to the counters, a sequence start clearing its side, and the report.

#include <QTabWidget>
#include <QTableWidget>

#include "app/service_results.hpp"
#include "gui_test_support.hpp"
#include "jobs/card_results.hpp"
#include "ui/diagnostics_tab.hpp"

namespace velmora::test {
namespace {

class ResultsWindowTest : public AppFixture {
protected:
    // What a sequence job does after an attempt at a card: record it and post the counter
    // together with the card's totals.
    void attempt(int index, int slave_id, AttemptOutcome outcome, long long counter) {
        const double times[] = {0.0286};
        const CardResultPayload totals = app->results().rtu_results.record(
            static_cast<std::size_t>(index), slave_id, outcome, true,
            outcome == AttemptOutcome::confirmed ? std::span<const double>(times) : std::span<const double>());
        const Event counted =
            outcome == AttemptOutcome::confirmed ? Event(ev::Successful{counter}) : Event(ev::Errors{counter});
        app->events.post_together(counted, ev::CardResult{totals});
    }
};

TEST_F(ResultsWindowTest, ResultadosIsTheFirstDiagnosticsPageAndAddsUpToTheCountersAfterEachPumpRun) {
    auto* inner = find<QTabWidget>("diagnostics_notebook");
    ASSERT_GE(inner->count(), 1);
    EXPECT_EQ(inner->tabText(0), "Resultados");
    auto* table = find<QTableWidget>("results_table");
    EXPECT_EQ(table->accessibleName(), "Resultados por tarjeta");
    EXPECT_TRUE(inner->widget(0)->isAncestorOf(table));

    app->notebook->setCurrentIndex(2);
    attempt(0, 5, AttemptOutcome::confirmed, 1);
    attempt(1, 6, AttemptOutcome::timeout, 1);
    attempt(0, 5, AttemptOutcome::confirmed, 2);
    app->_process_events();
    EXPECT_EQ(rtu().requests_var.text(), "2");
    EXPECT_EQ(rtu().errors_var.text(), "1");
    const ResultsTable& model = app->results().rtu_table();
    EXPECT_EQ(model.total_confirmed(), 2);
    EXPECT_EQ(model.total_failed(), 1);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "Tarjeta 1");
    EXPECT_EQ(table->item(0, 1)->text(), "5");
    EXPECT_EQ(table->item(0, 2)->text(), "2");
    EXPECT_EQ(table->item(1, 8)->text(), "Sin respuesta");

    // A sequence start clears its side: totals recorded before it and still queued are stale.
    attempt(1, 6, AttemptOutcome::confirmed, 3);
    app->results().sequence_started({"COM3", 9600, 0.1, true, true, {{0, 5}, {1, 6}}});
    app->_process_events();
    EXPECT_EQ(model.total_confirmed(), 0);
    EXPECT_EQ(table->rowCount(), 0);

    const ServiceReport report = app->results().make_report();
    ASSERT_EQ(report.sections.size(), 1u);
    EXPECT_EQ(report.app_name, "Velmora Modbus Tester");
    EXPECT_EQ(report.sections[0].connection, "Puerto COM3, 9600 baudios 8E1");
    EXPECT_EQ(report.sections[0].pause, "100 ms");
    EXPECT_FALSE(report.sections[0].started.empty());
}

}  // namespace
}  // namespace velmora::test
