// The relay jobs with the per-card results on, against the virtual cards through the real
// termios port and real sockets. A consumer takes the events in batches while the job runs, as
// the event pump does, and after every batch the per-card totals must add up to the counters.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cardsim/rtu_bus_sim.hpp"
#include "cardsim/tcp_card_sim.hpp"
#include "common/job_thread.hpp"
#include "jobs/card_results.hpp"
#include "jobs/results_table.hpp"
#include "jobs/rtu_jobs.hpp"
#include "jobs/tcp_jobs.hpp"
#include "rtu/posix_serial.hpp"

namespace velmora {
namespace {

// Takes batches off the queue until the finished event and checks the identity at each end
// of a batch: what the window would show after that pump run.
template <class Successful, class Errors, class Results, class Finished>
struct PumpLikeConsumer {
    EventQueue& queue;
    ResultsTable& table;

    long long successful = 0;
    long long errors = 0;
    long long batches = 0;
    long long mismatches = 0;
    std::vector<Event> seen{};

    void run(double timeout_s = 60.0) {
        const double deadline = monotonic_s() + timeout_s;
        bool finished = false;
        while (!finished && monotonic_s() < deadline) {
            const std::deque<Event> batch = queue.take_all();
            for (const Event& e : batch) {
                seen.push_back(e);
                if (const auto* s = e.get_if<Successful>()) successful = s->value;
                if (const auto* f = e.get_if<Errors>()) errors = f->value;
                if (const auto* r = e.get_if<Results>()) table.apply(r->totals);
                if (e.is<Finished>()) finished = true;
            }
            ++batches;
            if (table.total_confirmed() != successful || table.total_failed() != errors) ++mismatches;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ASSERT_TRUE(finished) << "no " << Finished::name;
    }
};

class RtuJobsResultsTest : public ::testing::Test {
protected:
    PosixSerialFacility facility;
    EventQueue queue;
    SharedSerialPort shared{facility, queue, [](double) {}};
    ManualResetEvent stop;
    CardResults results{CARD_COUNT};
    ResultsTable table{results, false};
    RtuJobContext ctx{queue, shared, stop, [](double) {}, &results};

    void TearDown() override {
        std::lock_guard lock(shared.serial_lock);
        shared._close_serial_locked();
    }

    using RtuConsumer = PumpLikeConsumer<ev::Successful, ev::Errors, ev::CardResult, ev::SequenceFinished>;
    RtuConsumer consumer() { return {queue, table}; }
};

TEST_F(RtuJobsResultsTest, PerCardSumsEqualTheCountersAndTheCardsGroundTruthUnderLostAndLateReplies) {
    RtuBusSim sim({1, 2, 3}, 115200);
    // Card 2 answers 20 ms late (inside the deadline); every tenth request loses its reply.
    RtuCardFaults late;
    late.reply_delay_s = 0.020;
    sim.set_card_faults(2, late);
    std::atomic<int> requests{0};
    sim.set_on_request([&] {
        if (++requests % 10 == 0) sim.drop_next_replies(1);
    });
    const SequenceSettings settings{sim.slave_path(), 115200, 0.0, true, true, {{0, 1}, {1, 2}, {2, 3}}};
    auto thread = JobThread::start([&] { _sequence_worker(settings, ctx); });
    RtuConsumer pump = consumer();
    std::thread stopper([&] {
        sim.wait_for([&] { return requests.load() >= 40; }, std::chrono::seconds(60));
        stop.set();
    });
    pump.run();
    stopper.join();
    ASSERT_TRUE(thread->wait_for(10.0));

    EXPECT_EQ(pump.mismatches, 0) << "of " << pump.batches << " batches";
    table.refresh();
    EXPECT_GT(pump.errors, 0);
    EXPECT_EQ(table.total_confirmed(), pump.successful);
    EXPECT_EQ(table.total_failed(), pump.errors);
    long long repeats = 0;
    for (const int id : {1, 2, 3}) {
        const auto index = static_cast<std::size_t>(id - 1);
        const CardCounts c = table.row(index).counts;
        const RtuCardState truth = *sim.card(id);
        // Every request reached its card: an attempt, or the repeat of a write whose ack came
        // right after a lost reply; the final switch-off is the one uncounted try.
        const long long attempts = c.confirmed + c.failed() + c.extra_confirmed + c.extra_failed;
        EXPECT_GE(static_cast<long long>(truth.writes), attempts) << "card " << id;
        repeats += static_cast<long long>(truth.writes) - attempts;
        EXPECT_EQ(c.extra_confirmed + c.extra_failed, 1) << "card " << id;
        // Each lost reply is a failed attempt of that card (the final switch-off's included).
        // Not every failure is a lost reply: once a stop has spent its reply deadline, the late
        // card's switch-offs are given only a prompt ack's time.
        EXPECT_LE(static_cast<long long>(truth.replies_dropped), c.failed() + c.extra_failed) << "card " << id;
        EXPECT_EQ(table.row(index).slave_id, id);
        EXPECT_EQ(table.row(index).times.samples, static_cast<std::uint64_t>(c.confirmed + c.extra_confirmed));
    }
    {
        std::lock_guard lock(shared.serial_lock);
        EXPECT_EQ(repeats, static_cast<long long>(shared.reply_guard.resends()));
    }
    // The late card is late in every figure; the others are not.
    EXPECT_GE(table.row(1).times.min_ms, 15.0);  // 20 ms, less a sanitized thread's scheduling
    EXPECT_LT(table.row(0).times.min_ms, 20.0);
    EXPECT_GT(table.row(1).times.mean_ms - table.row(0).times.mean_ms, 15.0);
}

TEST_F(RtuJobsResultsTest, SilentAndRefusingCardsAreToldApart) {
    struct Case {
        const char* name;
        std::function<void(RtuBusSim&)> fault;
        long long CardCounts::*counter;
    };
    const std::vector<Case> cases = {
        {"silent card", [](RtuBusSim& sim) { sim.set_silent(2, true); }, &CardCounts::timeouts},
        {"exception replies", [](RtuBusSim& sim) { sim.set_exception(2, 0x04); }, &CardCounts::exception_replies},
        {"bad CRC",
         [](RtuBusSim& sim) {
             sim.set_card_faults(2, RtuCardFaults{false, std::nullopt, true, 0.0});
         },
         &CardCounts::timeouts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtuBusSim sim({1, 2}, 115200);
        c.fault(sim);
        results.clear();
        table.clear();
        stop.clear();
        const SequenceSettings settings{sim.slave_path(), 115200, 0.0, false, false, {{0, 1}, {1, 2}}};
        auto thread = JobThread::start([&] { _sequence_worker(settings, ctx); });
        RtuConsumer pump = consumer();
        pump.run();
        ASSERT_TRUE(thread->wait_for(10.0));
        table.refresh();
        EXPECT_EQ(pump.mismatches, 0);
        // The second card fails its three tries at the initial switch-off; the run ends there.
        EXPECT_EQ(table.row(1).counts.*c.counter, MAX_RETRIES);
        EXPECT_EQ(table.row(1).counts.confirmed, 0);
        EXPECT_STREQ(verdict_text(verdict_of(table.row(1).counts)), "Sin respuesta");
        EXPECT_STREQ(verdict_text(verdict_of(table.row(0).counts)), "OK");
        EXPECT_EQ(table.cells(1)[4], "-");
        {
            std::lock_guard lock(shared.serial_lock);
            shared._close_serial_locked();
        }
    }
}

TEST_F(RtuJobsResultsTest, ManualCommandsAndTheBaudChangeAddToTheCardsButNotToTheCounters) {
    RtuBusSim sim({1, 2}, 9600);
    const auto run = [&](std::function<void()> body) {
        auto thread = JobThread::start(std::move(body));
        ASSERT_TRUE(thread->wait_for(20.0));
        for (const Event& e : queue.take_all())
            if (const auto* r = e.get_if<ev::CardResult>()) table.apply(r->totals);
    };
    run([&] { _manual_worker(sim.slave_path(), 9600, 1, 2, 0x05, ctx); });
    sim.set_silent(1, true);
    run([&] { _manual_worker(sim.slave_path(), 9600, 0, 1, 0x01, ctx); });
    sim.set_silent(1, false);
    run([&] { _baud_change_worker(sim.slave_path(), 9600, 9600, {{0, 1}, {1, 2}}, ctx); });
    table.refresh();
    // Card 2: the manual write and two reads of the baud change, all confirmed and timed.
    EXPECT_EQ(table.row(1).counts, (CardCounts{.extra_confirmed = 3}));
    EXPECT_EQ(table.row(1).times.samples, 3u);
    // Card 1: a silent manual write, then two confirmed reads.
    EXPECT_EQ(table.row(0).counts, (CardCounts{.extra_confirmed = 2, .extra_failed = 1}));
    EXPECT_STREQ(verdict_text(verdict_of(table.row(0).counts)), "Con fallos");
    EXPECT_EQ(table.total_confirmed(), 0);
    EXPECT_EQ(table.total_failed(), 0);
}

TEST(TcpJobsResults, PerCardSumsEqualTheCountersAndTheCardsGroundTruthUnderDroppedConnections) {
    TcpCardSim card(1, 0);
    card.set_drop_every(5);
    EventQueue queue;
    ManualResetEvent stop;
    CardResults results(1);
    ResultsTable table(results, true);
    TcpJobContext ctx{queue, stop, _new_tcp_client, &results};
    const TcpSequenceSettings settings{{card.host(), card.port(), 1, 1.0}, 0.0, true, true};
    auto thread = JobThread::start([&] { _tcp_sequence_worker(settings, ctx); });
    PumpLikeConsumer<ev::TcpSuccessful, ev::TcpErrors, ev::TcpCardResult, ev::TcpSequenceFinished> pump{queue, table};
    std::thread stopper([&] {
        const double deadline = monotonic_s() + 30.0;
        while (card.state().writes < 60 && monotonic_s() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.set();
    });
    pump.run();
    stopper.join();
    ASSERT_TRUE(thread->wait_for(10.0));
    table.refresh();

    EXPECT_EQ(pump.mismatches, 0) << "of " << pump.batches << " batches";
    EXPECT_GT(pump.errors, 0);
    const CardCounts c = table.row(0).counts;
    EXPECT_EQ(c.confirmed, pump.successful);
    EXPECT_EQ(c.failed(), pump.errors);
    // A dropped connection is neither a time-out nor an exception reply.
    EXPECT_EQ(c.other_errors, c.failed());
    EXPECT_EQ(static_cast<long long>(card.state().writes), c.confirmed + c.failed());
    EXPECT_EQ(table.row(0).slave_id, 1);
    // The write and its read-back are both timed.
    EXPECT_EQ(table.row(0).times.samples, static_cast<std::uint64_t>(2 * c.confirmed));
    EXPECT_STREQ(verdict_text(verdict_of(c)), "Con fallos");
}

TEST(TcpJobsResults, UnreachableCardIsSinRespuestaAndAManualReadIsTimed) {
    EventQueue queue;
    ManualResetEvent stop;
    CardResults results(1);
    ResultsTable table(results, true);
    TcpJobContext ctx{queue, stop, _new_tcp_client, &results};
    int closed_port = 0;
    {
        TcpCardSim gone(1, 0);
        closed_port = gone.port();
    }
    _tcp_manual_worker({"127.0.0.1", closed_port, 1, 0.3}, "read", std::nullopt, ctx);
    for (const Event& e : queue.take_all())
        if (const auto* r = e.get_if<ev::TcpCardResult>()) table.apply(r->totals);
    table.refresh();
    EXPECT_EQ(table.row(0).counts, (CardCounts{.extra_failed = 1}));
    EXPECT_STREQ(verdict_text(verdict_of(table.row(0).counts)), "Sin respuesta");

    TcpCardSim card(1, 0);
    _tcp_manual_worker({card.host(), card.port(), 1, 1.0}, "toggle", 2, ctx);
    for (const Event& e : queue.take_all())
        if (const auto* r = e.get_if<ev::TcpCardResult>()) table.apply(r->totals);
    table.refresh();
    EXPECT_EQ(table.row(0).counts, (CardCounts{.extra_confirmed = 1, .extra_failed = 1}));
    EXPECT_EQ(table.row(0).times.samples, 2u);
    EXPECT_EQ(card.state().coils, 0x04);
}

}  // namespace
}  // namespace velmora
