// Response times per card through the real termios port on the virtual bus: the decorator's
// times, gathered in CardResults, against delays the virtual cards add on purpose.

#include <gtest/gtest.h>

#include <memory>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/errors.hpp"
#include "jobs/card_results.hpp"
#include "rtu/bus.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/response_timing_port.hpp"

namespace velmora {
namespace {

// One write to a card as a sequence makes it: timed, recorded under its row.
void write_and_record(SerialPort& port, CardResults& results, std::size_t row, int slave_id, unsigned mask) {
    ResponseTimingPort timed(port);
    try {
        write_relay_mask(timed, slave_id, mask);
    } catch (const std::runtime_error& error) {
        results.record(row, slave_id, classify_failure(error), true);
        return;
    }
    const double response[] = {timed.response_s().value_or(0.0)};
    results.record(row, slave_id, AttemptOutcome::confirmed, true, response);
}

TEST(ResponseTimesOnTheBus, DelayedCardShowsItsDelayAndSilentCardTimesOut) {
    RtuBusSim sim({1, 2, 3}, 115200);
    constexpr double DELAY_S = 0.040;
    RtuCardFaults late;
    late.reply_delay_s = DELAY_S;
    sim.set_card_faults(1, late);
    sim.set_silent(3, true);
    PosixSerialFacility facility;
    const std::unique_ptr<SerialPort> port = facility.open(sim.slave_path(), 115200);

    CardResults results(3);
    constexpr int WRITES = 12;
    for (int i = 0; i < WRITES; ++i) {
        write_and_record(*port, results, 0, 1, 1U << (i % 8));
        write_and_record(*port, results, 1, 2, 1U << (i % 8));
    }
    write_and_record(*port, results, 2, 3, 1);

    const CardTimes delayed = results.times(0);
    const CardTimes prompt = results.times(1);
    ASSERT_EQ(delayed.samples, static_cast<std::uint64_t>(WRITES));
    ASSERT_EQ(prompt.samples, static_cast<std::uint64_t>(WRITES));
    EXPECT_EQ(results.counts(0).confirmed, WRITES);
    // The delay is in every figure of the delayed card: not below it, and above it by no more
    // than the prompt card's own time, the 1 ms poll step and a margin for a loaded machine.
    // The clock starts when the drain returns on the job thread; on a machine slowed down by a
    // sanitizer that return can come a few milliseconds after the bytes left.
    const double delay_ms = DELAY_S * 1e3;
    constexpr double SCHEDULING_MS = 5.0;
    for (const double ms : {delayed.min_ms, delayed.mean_ms, delayed.p95_ms}) {
        EXPECT_GE(ms, delay_ms - SCHEDULING_MS);
        EXPECT_LE(ms, delay_ms + prompt.max_ms + 1.0 + 25.0);
    }
    // Against the prompt card the delay shows up to the poll step and a few milliseconds of
    // scheduling on a loaded (or sanitized) machine.
    EXPECT_GE(delayed.mean_ms - prompt.mean_ms, delay_ms - SCHEDULING_MS);
    EXPECT_LE(delayed.min_ms, delayed.mean_ms);
    EXPECT_LE(delayed.mean_ms, delayed.max_ms);

    EXPECT_EQ(results.counts(2).timeouts, 1);
    EXPECT_EQ(results.times(2).samples, 0u);
    EXPECT_STREQ(verdict_text(verdict_of(results.counts(2))), "Sin respuesta");
    EXPECT_STREQ(verdict_text(verdict_of(results.counts(0))), "OK");
    // The cards' own ground truth: every confirmed write was applied.
    EXPECT_EQ(static_cast<long long>(sim.card(1)->writes), results.counts(0).confirmed);
    EXPECT_EQ(static_cast<long long>(sim.card(2)->writes), results.counts(1).confirmed);
}

}  // namespace
}  // namespace velmora
