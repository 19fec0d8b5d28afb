/*
 * Tests a results table that shows the per-card totals kept by a CardResults source. Payloads
 * returned by source.record are applied to the table, refresh() lists the rows whose display
 * changed since the previous refresh, and cells() formats one row as nine strings. Confirmed and
 * failed totals follow the latest payload of each card. Clearing both source and table starts a
 * new run in which payloads recorded before the clear are ignored.
 */
#include "jobs/results_table.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

// A zero second argument, which the test name ties to having no samples, gives a dash, and so does
// infinity; otherwise one decimal is kept, so 28.65001 rounds up to 28.7 and 0.04 down to 0.0.
TEST(ResultsTable, MillisecondsWithOneDecimalAndADashWithoutSamples) {
    EXPECT_EQ(format_ms(28.64, 1), "28.6");
    EXPECT_EQ(format_ms(28.65001, 1), "28.7");
    EXPECT_EQ(format_ms(0.04, 3), "0.0");
    EXPECT_EQ(format_ms(750.0, 2), "750.0");
    EXPECT_EQ(format_ms(0.0, 0), "-");
    EXPECT_EQ(format_ms(std::numeric_limits<double>::infinity(), 1), "-");
}

TEST(ResultsTable, RefreshReadsOnlyTheRowsThatChangedAndTotalsFollowTheEvents) {
    // Thirty-one cards give rows 0 to 30; false selects card naming ("Tarjeta N") rather than the
    // single TCP row used later.
    CardResults source(31);
    ResultsTable table(source, false);
    EXPECT_TRUE(table.refresh().empty());

    const double t1[] = {0.0286};
    const double t2[] = {0.0301};
    // Row 0 holds card id 1 and row 4 holds card id 5; c carries row 4's running totals after both
    // records, one confirmed and one timeout.
    const CardResultPayload a = source.record(0, 1, AttemptOutcome::confirmed, true, t1);
    const CardResultPayload b = source.record(4, 5, AttemptOutcome::confirmed, true, t2);
    const CardResultPayload c = source.record(4, 5, AttemptOutcome::timeout, true);
    table.apply(a);
    table.apply(b);
    table.apply(c);  // a later total of the same card supersedes the earlier one
    // 1 confirmed from row 0 plus row 4's latest totals (1 confirmed, 1 failed); summing b and c
    // as well would give 3 confirmed.
    EXPECT_EQ(table.total_confirmed(), 2);
    EXPECT_EQ(table.total_failed(), 1);
    // Row 4 changed twice but is listed once, and a refresh with no new payloads lists nothing.
    EXPECT_EQ(table.refresh(), (std::vector<std::size_t>{0, 4}));
    EXPECT_TRUE(table.refresh().empty());
    EXPECT_EQ(table.present_rows(), (std::vector<std::size_t>{0, 4}));

    // Label, id, confirmed, failed, four times in milliseconds, verdict; with one 28.6 ms sample
    // all four time cells show it.
    EXPECT_EQ(table.cells(0),
              (std::array<std::string, 9>{"Tarjeta 1", "1", "1", "0", "28.6", "28.6", "28.6", "28.6", "OK"}));
    EXPECT_EQ(table.cells(4),
              (std::array<std::string, 9>{"Tarjeta 5", "5", "1", "1", "30.1", "30.1", "30.1", "30.1", "Con fallos"}));

    // Rows outside the table are bounded away; they change nothing.
    table.apply({31, 1, 0, a.counts});
    // Braced payload is row, id, a zero field and a's counts; row 31 is one past the last of 31
    // rows and -1 is below the first.
    table.apply({-1, 1, 0, a.counts});
    EXPECT_TRUE(table.refresh().empty());
    EXPECT_EQ(table.total_confirmed(), 2);

    // A new sequence start: every row that showed something is redrawn, empty.
    source.clear();
    table.clear();
    // Rows 0 and 4 had shown data, so they are listed for redrawing even though no payload
    // arrived.
    EXPECT_EQ(table.refresh(), (std::vector<std::size_t>{0, 4}));
    EXPECT_TRUE(table.present_rows().empty());
    EXPECT_EQ(table.total_confirmed(), 0);
    // Totals still queued from before the clear are stale; the new run's count.
    table.apply(b);
    // b was recorded before source.clear(), so applying it after table.clear() changes no row.
    EXPECT_TRUE(table.refresh().empty());
    table.apply(source.record(4, 5, AttemptOutcome::timeout, true));
    EXPECT_EQ(table.refresh(), (std::vector<std::size_t>{4}));
    // Only the record made after the clear counts: one timeout and no confirmations.
    EXPECT_EQ(table.total_failed(), 1);
    EXPECT_EQ(table.total_confirmed(), 0);
}

TEST(ResultsTable, SilentCardShowsNoTimesAndSinRespuestaAndTheTcpRowIsNamedTcp) {
    CardResults rtu(31);
    ResultsTable rtu_table(rtu, false);
    // Three timeouts and no times for card id 31 in the last row.
    for (int i = 0; i < 3; ++i) rtu_table.apply(rtu.record(30, 31, AttemptOutcome::timeout, true));
    rtu_table.refresh();
    // With no time samples every time cell is a dash, and the verdict differs from the "Con
    // fallos" of a card that answered part of the time.
    EXPECT_EQ(rtu_table.cells(30),
              (std::array<std::string, 9>{"Tarjeta 31", "31", "0", "3", "-", "-", "-", "-", "Sin respuesta"}));

    CardResults tcp(1);
    // true names the row "TCP" instead of a card label; the id cell still shows the id passed to
    // record, 17.
    ResultsTable tcp_table(tcp, true);
    const double times[] = {0.0004, 0.0005};
    tcp_table.apply(tcp.record(0, 17, AttemptOutcome::confirmed, true, times));
    tcp_table.refresh();
    EXPECT_EQ(tcp_table.cells(0)[0], "TCP");
    EXPECT_EQ(tcp_table.cells(0)[1], "17");
    // First time column shows the shortest sample and the last the longest, 0.4 and 0.5 ms.
    EXPECT_EQ(tcp_table.cells(0)[4], "0.4");
    EXPECT_EQ(tcp_table.cells(0)[7], "0.5");
}

}  // namespace
}  // namespace velmora
