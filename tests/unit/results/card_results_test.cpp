/*
 * Tests CardResults, the per-row tally of attempts and response times that job threads fill and
 * the window reads. It covers how a failure is classified by its exception type and which one
 * counter each attempt lands in. It also covers how times and a generation number are kept and
 * cleared, how counts map to a verdict, and that concurrent records lose nothing.
 */
#include "jobs/card_results.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/exception_reply.hpp"

namespace velmora {
namespace {

TEST(CardResults, FailuresAreClassifiedByKindNotByText) {
    // Each error is held as a shared_ptr to std::exception so one table can mix exception types;
    // classify_failure sees each one through the base reference.
    struct Case {
        const char* name;
        std::shared_ptr<std::exception> error;
        AttemptOutcome expected;
    };
    const std::vector<Case> cases = {
        {"bus reply deadline", std::make_shared<TimeoutError>("Timeout sin respuesta FC15 valida"),
         AttemptOutcome::timeout},
        {"socket time-out", std::make_shared<OsError>("timed out", ETIMEDOUT), AttemptOutcome::timeout},
        {"receive time-out as EAGAIN", std::make_shared<OsError>("Resource temporarily unavailable", EAGAIN),
         AttemptOutcome::timeout},
        {"connection refused", std::make_shared<OsError>("Connection refused", ECONNREFUSED),
         AttemptOutcome::other_error},
        {"bus exception reply", std::make_shared<RtuExceptionReplyError>("Excepcion Modbus 0x02"),
         AttemptOutcome::exception_reply},
        {"TCP exception reply", std::make_shared<TcpExceptionReplyError>("Excepcion Modbus 0x04"),
         AttemptOutcome::exception_reply},
        // A text that reads like an exception reply is not one.
        {"TCP check failed", std::make_shared<ModbusTcpError>("Excepcion Modbus rara"), AttemptOutcome::other_error},
        {"garbled bus reply", std::make_shared<std::runtime_error>("Respuesta FC15 inesperada: 01 0F"),
         AttemptOutcome::other_error},
        {"unplugged adapter", std::make_shared<SerialError>("Input/output error"), AttemptOutcome::other_error},
    };
    // A TimeoutError, or an OsError carrying ETIMEDOUT or EAGAIN, is a timeout, and the RTU and
    // TCP reply types are exception replies. Anything else is other_error, even a ModbusTcpError
    // whose text mentions an exception.
    for (const Case& c : cases) EXPECT_EQ(classify_failure(*c.error), c.expected) << c.name;
}

// A counted attempt goes to the counter for its outcome; an uncounted one goes to extra_confirmed
// if it was confirmed and to extra_failed otherwise.
TEST(CardResults, EachAttemptLandsInExactlyOneCounter) {
    struct Case {
        AttemptOutcome outcome;
        bool counted;
        CardCounts expected;
    };
    const std::vector<Case> cases = {
        {AttemptOutcome::confirmed, true, {.confirmed = 1}},
        {AttemptOutcome::timeout, true, {.timeouts = 1}},
        {AttemptOutcome::exception_reply, true, {.exception_replies = 1}},
        {AttemptOutcome::other_error, true, {.other_errors = 1}},
        {AttemptOutcome::confirmed, false, {.extra_confirmed = 1}},
        {AttemptOutcome::timeout, false, {.extra_failed = 1}},
        {AttemptOutcome::exception_reply, false, {.extra_failed = 1}},
        {AttemptOutcome::other_error, false, {.extra_failed = 1}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh three-row tally. Recording row 1, slave 9 returns a payload with
        // generation 0 and the new counts, and rows 0 and 2 stay at zero.
        CardResults results(3);
        EXPECT_EQ(results.record(1, 9, c.outcome, c.counted), (CardResultPayload{1, 9, 0, c.expected}));
        EXPECT_EQ(results.counts(1), c.expected);
        EXPECT_EQ(results.counts(0), CardCounts{});
        EXPECT_EQ(results.counts(2), CardCounts{});
    }
}

TEST(CardResults, ResponseTimesOfEveryConfirmedExchangeAndRowsOutsideTheTableChangeNothing) {
    CardResults results(2);
    // Times go in as seconds and come out as ms; each confirmed record adds all its samples,
    // whether counted or not, three in all here.
    const double rtu[] = {0.0286};
    const double tcp[] = {0.0004, 0.0006};  // a write and its read-back
    results.record(0, 1, AttemptOutcome::confirmed, true, rtu);
    results.record(0, 1, AttemptOutcome::confirmed, false, tcp);
    // A timeout passes no times and adds no sample.
    results.record(0, 1, AttemptOutcome::timeout, true);
    // Row 2 lies past the two-row table, and size_t(-1) wraps to the largest index; both return
    // empty counts and change nothing.
    EXPECT_EQ(results.record(2, 3, AttemptOutcome::confirmed, true, rtu).counts, CardCounts{});
    EXPECT_EQ(results.record(static_cast<std::size_t>(-1), 3, AttemptOutcome::confirmed, true, rtu).counts,
              CardCounts{});

    const CardTimes t = results.times(0);
    EXPECT_EQ(t.samples, 3u);
    // From samples of 28.6, 0.4 and 0.6 ms, min is 0.4 and max is 28.6. Last is 0.6, the final
    // sample of the last record that carried times.
    EXPECT_DOUBLE_EQ(t.min_ms, 0.4);
    EXPECT_DOUBLE_EQ(t.max_ms, 28.6);
    EXPECT_DOUBLE_EQ(t.last_ms, 0.6);
    EXPECT_NEAR(t.mean_ms, (28.6 + 0.4 + 0.6) / 3, 1e-9);
    // p95 must lie within 28.6/128 of the largest sample.
    EXPECT_NEAR(t.p95_ms, 28.6, 28.6 / 128);
    EXPECT_EQ(results.times(1).samples, 0u);
    EXPECT_EQ(results.times(5).samples, 0u);

    const std::uint64_t before = results.generation();
    // clear empties the counts and times and raises the generation by one, and later records carry
    // the new generation in their payload.
    results.clear();
    EXPECT_EQ(results.counts(0), CardCounts{});
    EXPECT_EQ(results.times(0).samples, 0u);
    EXPECT_EQ(results.generation(), before + 1);
    EXPECT_EQ(results.record(0, 1, AttemptOutcome::timeout, true).generation, before + 1);
}

TEST(CardResults, VerdictCoversCountedAndExtraAttempts) {
    struct Case {
        CardCounts counts;
        Verdict expected;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{}, Verdict::none, ""},
        {{.confirmed = 40}, Verdict::ok, "OK"},
        {{.extra_confirmed = 1}, Verdict::ok, "OK"},
        {{.confirmed = 40, .timeouts = 1}, Verdict::with_failures, "Con fallos"},
        {{.confirmed = 40, .extra_failed = 1}, Verdict::with_failures, "Con fallos"},
        {{.other_errors = 3, .extra_confirmed = 1}, Verdict::with_failures, "Con fallos"},
        {{.timeouts = 3}, Verdict::no_response, "Sin respuesta"},
        {{.exception_replies = 2, .extra_failed = 1}, Verdict::no_response, "Sin respuesta"},
    };
    for (const Case& c : cases) {
        // Only confirmed attempts, counted or extra, give ok. Confirmed attempts mixed with any
        // failure give with_failures, and failures alone give no_response. No attempts at all give
        // none, whose text is empty.
        EXPECT_EQ(verdict_of(c.counts), c.expected);
        EXPECT_STREQ(verdict_text(verdict_of(c.counts)), c.text);
    }
}

// Job threads record while the window reads; nothing is lost or torn.
TEST(CardResults, ConcurrentRecordsAndReadsKeepExactTotals) {
    // Two writers each record 20000 attempts over 31 rows. Writer w records a timeout whenever i %
    // 10 equals w, so each writes 2000 timeouts, and every other record is confirmed with one
    // sample.
    CardResults results(31);
    constexpr int PER_THREAD = 20000;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&results, w] {
            for (int i = 0; i < PER_THREAD; ++i) {
                const double s[] = {0.001 * (i % 50)};
                const auto row = static_cast<std::size_t>(i % 31);
                if (i % 10 == w)
                    results.record(row, 1, AttemptOutcome::timeout, true);
                else
                    results.record(row, 1, AttemptOutcome::confirmed, true, s);
            }
        });
    }
    std::thread reader([&results] {
        // Totals only grow while nobody clears them.
        std::vector<long long> seen(31, 0);
        for (int i = 0; i < 2000; ++i) {
            const auto row = static_cast<std::size_t>(i % 31);
            // Attempts for a row must never fall between reads, and min must never exceed max.
            const long long now = results.counts(row).attempts();
            ASSERT_GE(now, seen[row]);
            seen[row] = now;
            ASSERT_LE(results.times(row).min_ms, results.times(row).max_ms);
        }
    });
    for (auto& t : writers) t.join();
    reader.join();
    long long confirmed = 0, failed = 0, samples = 0;
    for (std::size_t row = 0; row < 31; ++row) {
        confirmed += results.counts(row).confirmed;
        failed += results.counts(row).failed();
        samples += static_cast<long long>(results.times(row).samples);
    }
    // Every record lands in exactly one total, and timeouts make up a tenth of the 40000 records.
    // Samples equal confirmed because each confirmed record carried exactly one.
    EXPECT_EQ(confirmed + failed, 2 * PER_THREAD);
    EXPECT_EQ(failed, 2 * PER_THREAD / 10);
    EXPECT_EQ(samples, confirmed);
}

}  // namespace
}  // namespace velmora
