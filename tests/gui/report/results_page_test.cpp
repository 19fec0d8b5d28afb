/*
 * Exercises the results page over two result tables, one for RTU and one for TCP, that the fixture
 * fills one attempt at a time. Each attempt is recorded in a CardResults, and the payload it
 * returns is applied to the matching ResultsTable. The page shows those changes only when refresh
 * is called with a time in seconds. The tests cover throttled per-row redraws, gathering without
 * drawing while hidden, and the copy and save actions, whose report, file name and error sink come
 * from hooks the fixture controls.
 */
#include "ui/results_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include "ui/response_chart.hpp"

namespace velmora {
namespace {

// Members are built in declaration order: the tables hold the results they are given, and the page
// holds both tables. Reordering these fields would hand the page tables that are not yet built.
struct PageFixture {
    CardResults rtu_results{31};
    CardResults tcp_results{1};
    // The TCP table alone gets true, and its row shows as "TCP" instead of a card name.
    ResultsTable rtu{rtu_results, false};
    ResultsTable tcp{tcp_results, true};
    QString file_name;
    std::vector<QString> errors;
    // The file-name hook returns file_name, so a test picks the save target by assigning it. The
    // error hook only collects the message text, so failures can be checked afterwards.
    ResultsPage page{rtu, tcp,
                     ResultsPage::Hooks{[this] {
                                            // Only the RTU section goes into the report, filled
                                            // straight from the RTU table, so copy tests look for
                                            // RTU card names.
                                            ServiceReport report{"Velmora Modbus Tester", "2.4.0", "ahora", {}};
                                            ServiceReportSection section;
                                            section.title = "Modbus RTU";
                                            fill_report_section(rtu, section);
                                            report.sections.push_back(section);
                                            return report;
                                        },
                                        [this] { return file_name; },
                                        [this](const QString&, const QString& text) { errors.push_back(text); }}};

    // One attempt at a card, as the job records it and its event reaches the model.
    void attempt(bool tcp_side, int index, int slave_id, AttemptOutcome outcome, double seconds = 0.0) {
        CardResults& results = tcp_side ? tcp_results : rtu_results;
        // Only a confirmed outcome passes its single time sample; the other outcomes pass an empty
        // span, so they add to the failed count without touching the timing columns.
        const double times[] = {seconds};
        const CardResultPayload payload = results.record(
            static_cast<std::size_t>(index), slave_id, outcome, true,
            outcome == AttemptOutcome::confirmed ? std::span<const double>(times) : std::span<const double>());
        (tcp_side ? tcp : rtu).apply(payload);
    }

    // Shown at construction, so refresh actually redraws; a hidden page only gathers.
    PageFixture() { page.show(); }

    // A missing item yields an empty string, so checking a row that does not exist fails the
    // comparison instead of crashing.
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = page.table()->item(row, column);
        return item ? item->text() : QString();
    }
};

TEST(ResultsPage, TableIsNamedAndHasTheNineColumns) {
    PageFixture f;
    EXPECT_EQ(f.page.table()->accessibleName(), "Resultados por tarjeta");
    QStringList headers;
    for (int c = 0; c < f.page.table()->columnCount(); ++c) headers << f.page.table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Tarjeta", "ID", "Confirmados", "Fallidos", "Min (ms)", "Prom (ms)", "P95 (ms)",
                                    "Max (ms)", "Veredicto"}));
    // The copy button is dereferenced without a null check, so if it is missing this line crashes
    // instead of failing.
    EXPECT_NE(f.page.findChild<QPushButton*>("save_report_button"), nullptr);
    EXPECT_EQ(f.page.findChild<QPushButton*>("copy_report_button")->text(), "Copiar informe");
}

// refresh takes a time in seconds and returns whether it redrew. Redraws are spaced at least 100
// ms apart, and only cards with attempts get rows, with RTU rows first.
TEST(ResultsPage, RedrawsAtMostTenTimesASecondAndOnlyTheRowsThatChanged) {
    PageFixture f;
    f.attempt(false, 0, 1, AttemptOutcome::confirmed, 0.0286);
    f.attempt(false, 2, 3, AttemptOutcome::timeout);
    f.attempt(true, 0, 7, AttemptOutcome::confirmed, 0.0004);
    ASSERT_TRUE(f.page.refresh(10.0));
    ASSERT_EQ(f.page.table()->rowCount(), 3);
    EXPECT_EQ(f.cell(0, 0), "Tarjeta 1");
    EXPECT_EQ(f.cell(1, 0), "Tarjeta 3");
    EXPECT_EQ(f.cell(1, 8), "Sin respuesta");
    EXPECT_EQ(f.cell(2, 0), "TCP");
    EXPECT_EQ(f.cell(2, 1), "7");
    // Two bars: RTU card 1 and TCP have confirmed times, and the timed-out card has none.
    EXPECT_EQ(f.page.chart()->bars().size(), 2u);

    // Many attempts at one card within 100 ms: no redraw until the interval has passed, then
    // that one row once.
    for (int i = 0; i < 50; ++i) f.attempt(false, 0, 1, AttemptOutcome::confirmed, 0.0300);
    // 10.05 is 50 ms after the draw at 10.0, so nothing is drawn and the count still reads 1.
    EXPECT_FALSE(f.page.refresh(10.05));
    EXPECT_EQ(f.cell(0, 2), "1");
    const long long before = f.page.rows_redrawn();
    // 10.11 is 110 ms later, so a draw happens and only the one changed row is redrawn. Its count
    // goes from 1 to 51, and its minimum stays 28.6 ms because the 30 ms samples are slower.
    ASSERT_TRUE(f.page.refresh(10.11));
    EXPECT_EQ(f.page.rows_redrawn() - before, 1);
    EXPECT_EQ(f.cell(0, 2), "51");
    EXPECT_EQ(f.cell(0, 4), "28.6");
    // Nothing changed: nothing redrawn.
    EXPECT_FALSE(f.page.refresh(11.0));

    // A card seen for the first time takes its place in card order.
    f.attempt(false, 1, 2, AttemptOutcome::exception_reply);
    // Index 1 lands between indices 0 and 2, so it takes row 1 and the TCP row moves to row 3.
    ASSERT_TRUE(f.page.refresh(12.0));
    ASSERT_EQ(f.page.table()->rowCount(), 4);
    EXPECT_EQ(f.cell(1, 0), "Tarjeta 2");
    EXPECT_EQ(f.cell(3, 0), "TCP");

    // A sequence start on the RTU side clears its rows and leaves the TCP row.
    f.rtu_results.clear();
    f.rtu.clear();
    // 12.01 is only 10 ms after the last draw; the second argument forces the redraw, and only the
    // TCP row survives.
    ASSERT_TRUE(f.page.refresh(12.01, true));
    ASSERT_EQ(f.page.table()->rowCount(), 1);
    EXPECT_EQ(f.cell(0, 0), "TCP");
}

// While hidden, refresh draws nothing even hours of test time apart. Showing the page draws at
// once without a refresh call, with both attempts merged into one row: one confirmed, one failed,
// verdict "Con fallos".
TEST(ResultsPage, OutOfSightItOnlyGathersAndComingIntoSightItRedrawsAtOnce) {
    PageFixture f;
    f.page.hide();
    f.attempt(false, 6, 7, AttemptOutcome::confirmed, 0.0286);
    EXPECT_FALSE(f.page.refresh(100.0));
    EXPECT_EQ(f.page.table()->rowCount(), 0);
    f.attempt(false, 6, 7, AttemptOutcome::timeout);
    EXPECT_FALSE(f.page.refresh(200.0));
    f.page.show();
    ASSERT_EQ(f.page.table()->rowCount(), 1);
    EXPECT_EQ(f.cell(0, 0), "Tarjeta 7");
    EXPECT_EQ(f.cell(0, 2), "1");
    EXPECT_EQ(f.cell(0, 3), "1");
    EXPECT_EQ(f.cell(0, 8), "Con fallos");
}

// An empty file name means the save was cancelled. A path under an existing file has a regular
// file as its parent folder, so the save fails, and the message starts with that path.
TEST(ResultsPage, CopyPutsTheTextReportOnTheClipboardAndSaveWritesOrShowsTheReason) {
    PageFixture f;
    f.attempt(false, 4, 5, AttemptOutcome::confirmed, 0.0286);
    f.page.refresh(1.0);
    f.page.copy_report();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("Velmora Modbus Tester 2.4.0")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("Tarjeta 5")) << copied.toStdString();

    QTemporaryDir dir;
    f.file_name = "";  // the user cancels: nothing is written, nothing is said
    f.page.save_report();
    EXPECT_TRUE(f.errors.empty());
    // The cancelled save leaves the temporary folder with no entries.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    f.file_name = dir.filePath("informe.csv");
    f.page.save_report();
    EXPECT_TRUE(f.errors.empty());
    EXPECT_TRUE(QFile::exists(f.file_name));

    f.file_name = dir.filePath("informe.csv/otro.pdf");
    f.page.save_report();
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_TRUE(f.errors[0].startsWith("No se pudo guardar el informe en " + f.file_name)) << f.errors[0].toStdString();
}

}  // namespace
}  // namespace velmora
