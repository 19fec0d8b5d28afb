/*
 * Checks that the traffic table sits inside the Trafico tab of the diagnostics notebook. It drives
 * a manual relay command through the app and, once the job thread has finished and events have
 * been processed, expects its request as an RTU TX row. It then clicks the capture box and sends a
 * second command. That command adds no row, yet the facility port still records both writes.
 */
#include <QCheckBox>
#include <QTabWidget>
#include <QTableView>

#include "gui/app/gui_test_support.hpp"
#include "ui/traffic_page.hpp"

namespace velmora::test {
namespace {

using TrafficWindowTest = AppFixture;

TEST_F(TrafficWindowTest, TraficoIsTheDiagnosticsPageThatShowsWhatTheJobsSent) {
    auto* inner = find<QTabWidget>("diagnostics_notebook");
    ASSERT_NE(inner, nullptr);
    // -1 stays put when no tab has that text, so the ASSERT_GE below fails instead of indexing a
    // missing page.
    int page = -1;
    for (int i = 0; i < inner->count(); ++i)
        if (inner->tabText(i) == "Trafico") page = i;
    ASSERT_GE(page, 0);
    auto* table = find<QTableView>("traffic_table");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->accessibleName(), "Trafico");
    EXPECT_TRUE(inner->widget(page)->isAncestorOf(table));

    // A manual command on the RTU bus: its request is in the table after the next pump run.
    app->toggle_manual_relay(0, 0);
    ASSERT_TRUE(app->manual_thread);
    // The job must be done before events are pumped; otherwise its row may not have been handed to
    // the table yet.
    ASSERT_TRUE(app->manual_thread->wait_for(10.0));
    app->_process_events();
    ASSERT_GE(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), "RTU");
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), "TX");
    EXPECT_EQ(table->model()->index(0, 5).data().toString(), "ID 1 FC15 mascara 0x01");

    // With "Capturar" off the next command leaves no trace.
    const int rows = table->model()->rowCount();
    // Clicking toggles the box, so this relies on capture being on at start; after it no new rows
    // should appear.
    app->traffic_page->capture_check->click();
    app->manual_all_off(0);
    ASSERT_TRUE(app->manual_thread->wait_for(10.0));
    app->_process_events();
    EXPECT_EQ(table->model()->rowCount(), rows);
    // The port's written list is shared with the job thread, so it is read under its lock.
    std::lock_guard<std::mutex> lock(facility.last_opened->written_lock);
    // Two entries, the toggle and the all-off, show the second command reached the port even
    // though it left no row.
    EXPECT_EQ(facility.last_opened->written.size(), 2u) << "the command itself still went out";
}

}  // namespace
}  // namespace velmora::test
