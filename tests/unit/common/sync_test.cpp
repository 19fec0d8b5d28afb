/*
 * Exercises the threading helpers the jobs rely on. ManualResetEvent is a latched stop signal that
 * also remembers when it was set. JobThread runs a body on its own thread, and an exception
 * escaping the body ends it quietly. EventQueue takes many producers and keeps each producer's
 * order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/event_queue.hpp"
#include "common/job_thread.hpp"
#include "common/manual_reset_event.hpp"
#include "common/timing.hpp"

using namespace velmora;

TEST(ManualResetEvent, StaysSetUntilClearedAndWaitReportsState) {
    ManualResetEvent ev;
    EXPECT_FALSE(ev.is_set());
    // A zero wait on an unset event returns false at once instead of blocking.
    EXPECT_FALSE(ev.wait_for(0.0));
    ev.set();
    EXPECT_TRUE(ev.wait_for(5.0));  // returns at once when set
    EXPECT_TRUE(ev.is_set());
    ev.clear();
    EXPECT_FALSE(ev.is_set());
}

TEST(ManualResetEvent, TimedWaitTimesOutWhenNotSet) {
    ManualResetEvent ev;
    const double t0 = monotonic_s();
    EXPECT_FALSE(ev.wait_for(0.02));
    // The bound sits 1 ms under the 20 ms wait to leave room for clock rounding.
    EXPECT_GE(monotonic_s() - t0, 0.019);
}

TEST(ManualResetEvent, SetFromAnotherThreadWakesWaiter) {
    ManualResetEvent ev;
    ManualResetEvent started;
    std::thread t([&] {
        // The worker sets ev only after main has set started, so the wake comes from another
        // thread while main heads into its wait.
        started.wait_for(10.0);
        ev.set();
    });
    started.set();
    EXPECT_TRUE(ev.wait_for(10.0));
    t.join();
}

// A job asks when its stop came: the set that turned the event on, or, for an event already
// set before the job began (a stop left from an earlier run), only a later set.
TEST(ManualResetEvent, SetSinceTellsAFreshStopFromALeftoverOne) {
    using Clock = ManualResetEvent::Clock;
    ManualResetEvent event;
    const auto before_all = Clock::now();
    // An event never set reports no set time, even against the earliest possible start.
    EXPECT_FALSE(event.set_since(Clock::time_point::min()).has_value());

    event.set();
    const auto after_first = Clock::now();
    const auto first = event.set_since(before_all);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, before_all);
    EXPECT_LE(*first, after_first);
    // A job that began after that set sees no stop yet.
    EXPECT_FALSE(event.set_since(after_first).has_value());

    // Set again while set: the first set still counts for an earlier job, the new one for a
    // job that began in between.
    event.set();
    const auto second = event.set_since(after_first);
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(*second, after_first);
    // The repeated set leaves the first set's time in place for a job that started before it.
    EXPECT_EQ(event.set_since(before_all), first);

    event.clear();
    // Clearing forgets every recorded set.
    EXPECT_FALSE(event.set_since(Clock::time_point::min()).has_value());
    event.set();
    const auto third = event.set_since(Clock::time_point::min());
    ASSERT_TRUE(third.has_value());
    EXPECT_GE(*third, *second);
}

TEST(JobThread, RunsUntilBodyReturnsAndSwallowsEscapes) {
    ManualResetEvent release;
    auto job = JobThread::start([&] { release.wait_for(10.0); });
    EXPECT_TRUE(job->is_running());
    release.set();
    ASSERT_TRUE(job->wait_for(10.0));
    EXPECT_FALSE(job->is_running());

    // An exception leaving the body is swallowed and the thread still ends; the free is_running
    // also reports false for a null job.
    auto throwing = JobThread::start([] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(throwing->wait_for(10.0));
    EXPECT_FALSE(is_running(throwing));
    EXPECT_FALSE(is_running(nullptr));
}

TEST(EventQueue, KeepsPostingOrderAcrossThreads) {
    EventQueue q;
    constexpr int per_thread = 2000;
    std::thread a([&] {
        for (int i = 0; i < per_thread; ++i) q.post(ev::Successful{i});
    });
    std::thread b([&] {
        for (int i = 0; i < per_thread; ++i) q.post(ev::Errors{i});
    });
    a.join();
    b.join();
    long long next_a = 0, next_b = 0;
    while (auto event = q.try_take()) {
        // The two producers interleave freely; only each one's own sequence must stay in order.
        if (const auto* a_event = event->get_if<ev::Successful>())
            EXPECT_EQ(a_event->value, next_a++);
        else
            EXPECT_EQ(event->as<ev::Errors>().value, next_b++);
    }
    EXPECT_EQ(next_a, per_thread);
    EXPECT_EQ(next_b, per_thread);
    EXPECT_FALSE(q.try_take().has_value());
}

TEST(EventQueue, TakeAllHandsOverEachEventOnceInOrderWhilePostsGoOn) {
    EventQueue q;
    EXPECT_TRUE(q.take_all().empty());
    constexpr int total = 20000;
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) q.post(ev::Successful{i});
    });
    long long next = 0;
    int batches = 0;
    while (next < total) {
        std::deque<Event> batch = q.take_all();
        // Takes that come back empty while the producer lags are not counted as batches.
        if (!batch.empty()) ++batches;
        // Consecutive values across all batches show each event is handed over once, none lost or
        // doubled.
        for (const Event& event : batch) ASSERT_EQ(event.as<ev::Successful>().value, next++);
    }
    producer.join();
    EXPECT_GE(batches, 1);
    EXPECT_EQ(q.size(), 0u);
    // After draining, take_all still hands over whatever is posted later.
    q.post(ev::Successful{1});
    q.post(ev::Successful{2});
    EXPECT_EQ(q.take_all().size(), 2u);
    EXPECT_FALSE(q.try_take().has_value());
}
