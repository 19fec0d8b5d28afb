// The card search and the move of stranded cards against the virtual RS-485 bus, through the
// real termios port on the pseudo-terminal: what the jobs report is compared with the cards'
// ground truth.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/job_thread.hpp"
#include "jobs/rtu_jobs.hpp"
#include "jobs/scan_jobs.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "support/event_recorder.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace velmora {
namespace {

using test::EventRecorder;

// The bus rate comes first and the other seven rates follow in ascending order. With 8 rates, ids
// 1 to 6 give 8 × 6 = 48 probes, and ids 1 to 31 give 8 × 31 = 248 probes.
const std::vector<int> ALL_RATES_FROM_9600 = {9600, 1200, 2400, 4800, 19200, 38400, 57600, 115200};

class ScanJobsBusTest : public test::VirtualBusFixture {
protected:
    // Both workers use the fixture's queue, shared port state and stop flag, so the tests can
    // inspect the port and lock a job leaves behind and can stop it.
    ScanJobContext ctx{queue, shared, stop};

    // The bus rate is always 9600. A timeout of nullopt selects the automatic per-ID deadline,
    // which the first test's log reports as 55 to 252 ms.
    ScanSettings scan(std::vector<int> rates, int first, int last, std::optional<double> timeout = std::nullopt) {
        return ScanSettings{sim->slave_path(), 9600, std::move(rates), first, last, timeout};
    }

    // The optional callback runs on the test thread while the job runs. Afterwards the job must
    // end within 120 s, and its finished event must arrive within 1 s as the last recorded event.
    void run_job(std::function<void()> body, EventKind finished_kind, const std::function<void()>& while_running = {}) {
        auto thread = JobThread::start(std::move(body));
        if (while_running) {
            while_running();
            // A failed ASSERT inside the callback only returns from the callback, so
            // HasFatalFailure is checked here. The stop flag is set so that the wait below does
            // not sit out a whole search.
            if (HasFatalFailure()) stop.set();  // leave no job running behind a failed wait
        }
        ASSERT_TRUE(thread->wait_for(120.0));
        ASSERT_TRUE(rec.wait_for_kind(finished_kind, 1.0));
        EXPECT_EQ(rec.kinds().back(), finished_kind);
        // A successful try_lock proves that no job still holds the serial lock. The lock is
        // released at once so later jobs can take it.
        ASSERT_TRUE(shared.serial_lock.try_lock()) << "the lock is released when the job ends";
        shared.serial_lock.unlock();
    }

    void run_scan(const ScanSettings& s, const std::function<void()>& while_running = {}) {
        // The settings are captured by value, so the worker thread owns its copy.
        run_job([this, s] { _scan_worker(s, ctx); }, EventKind::scan_finished, while_running);
    }

    void run_rescue(const RescueSettings& s) {
        run_job([this, s] { _rescue_worker(s, ctx); }, EventKind::rescue_finished);
    }

    std::vector<ev::ScanFound> found() {
        std::vector<ev::ScanFound> out;
        for (const ev::ScanFound& e : rec.of_kind<ev::ScanFound>()) out.push_back(e);
        return out;
    }

    ev::ScanProgress last_progress() {
        const auto all = rec.of_kind<ev::ScanProgress>();
        // When there are no progress events, a default value is returned, so the comparisons fail
        // instead of reading past an empty vector.
        if (all.empty()) return {};
        return all.back();
    }

    int port_rate() {
        std::lock_guard lock(shared.serial_lock);
        // The value is read under the serial lock. It is 0 when no port is held open.
        return shared.serial_port ? shared.serial_port->baudrate() : 0;
    }

    std::vector<int> codes() {
        std::vector<int> out;
        // The codes come in the simulator's card order; these tests expect code 3 for a card at
        // 9600.
        for (const RtuCardState& c : sim->cards()) out.push_back(c.baud_code);
        return out;
    }
};

// Cards 1 and 2 on the bus at 9600; card 3 left at 19200 by a broadcast it missed; card 4
// answering at 9600 while holding the code of 57600; card 5 answering with exception 0x04.
void mixed_bus(RtuBusSim& sim) {
    sim.set_wire_time(true);
    sim.set_card_baud(3, 19200);
    sim.set_reported_code(4, 6);
    sim.set_exception(5, 0x04);
}

TEST_F(ScanJobsBusTest, MixedBusSearchFindsExactlyTheCardsWithTheirStatesAndRescueMovesOnlyTheStrandedOne) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1, 2, 3, 4, 5}, 9600);
    mixed_bus(*sim);
    // Five cards are probed over ids 1 to 6 at all eight rates, so id 6 and the other rates are
    // empty probes.
    run_scan(scan(ALL_RATES_FROM_9600, 1, 6));

    // The bus rate is searched first, ids in ascending order, then the other rates.
    const std::vector<ev::ScanFound> expected = {
        {1, 9600, false, 3}, {2, 9600, false, 3}, {4, 9600, false, 6}, {5, 9600, true, 4}, {3, 19200, false, 4}};
    ASSERT_EQ(found(), expected);
    const char* states[] = {"En el bus", "En el bus", "Codigo distinto", "Excepcion 0x04", "A otro baud"};
    // The state text compares each finding with the bus rate. Card 4 answers at 9600 but reports
    // code 6, card 5 returns an exception, and card 3 is found only at 19200.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(scan_state_text(expected[i], 9600), states[i]);

    // All 48 probes are done, 48 in total, and 5 cards were found.
    EXPECT_EQ(last_progress(), (ev::ScanProgress{48, 48, 5, 0.0}));
    const auto logs = rec.texts<ev::Log>();
    // At least 7 logs are expected: the header, one line per card found, and the closing line. The
    // indices below follow the order in which the cards were found.
    ASSERT_GE(logs.size(), 7U);
    EXPECT_EQ(logs.front(), "Busqueda de tarjetas en " + sim->slave_path() +
                                ": 9600, 1200, 2400, 4800, 19200, 38400, 57600, 115200 baudios; IDs 1 a 6; "
                                "timeout por ID automatico, 55 a 252 ms.");
    EXPECT_EQ(logs[1], "Tarjeta encontrada: ID 1 a 9600 baudios, codigo 3 (En el bus).");
    EXPECT_EQ(logs[4], "Tarjeta encontrada: ID 5 a 9600 baudios, excepcion Modbus 0x04.");
    EXPECT_EQ(logs[5], "Tarjeta encontrada: ID 3 a 19200 baudios, codigo 4 (A otro baud).");
    EXPECT_EQ(logs.back(), "Busqueda terminada: 48 consultas, 5 tarjeta(s) encontrada(s).");
    EXPECT_EQ(rec.texts<ev::ScanStatus>().back(), logs.back());
    EXPECT_EQ(port_rate(), 9600) << "the port is back at the bus rate";
    EXPECT_EQ(codes(), (std::vector<int>{3, 3, 4, 3, 3})) << "a search changes no card";
    // Probes at every other rate never reach card 3, so its single read is the 19200 probe.
    EXPECT_EQ(sim->card(3)->reads, 1U) << "the stranded card heard only the probe at its own rate";

    // Recorded events are cleared so that the checks below see only the rescue job.
    rec.reset();
    // The settings name the port, the target bus rate 9600, and the ids to move grouped by the
    // rate they currently answer at.
    run_rescue(RescueSettings{sim->slave_path(), 9600, {{19200, {3}}}});
    const auto results = rec.of_kind<ev::RescueResult>();
    ASSERT_EQ(results.size(), 1U) << (rec.texts<ev::RescueError>().empty() ? "" : rec.texts<ev::RescueError>()[0]);
    // The result holds the target rate, the ids that answered at it, and the ids that did not.
    EXPECT_EQ(results[0], (ev::RescueResult{9600, {3}, {}}));
    EXPECT_EQ(rec.texts<ev::Log>().back(), "Tarjetas movidas a 9600 baudios; responden: IDs 3.");
    EXPECT_EQ(codes(), (std::vector<int>{3, 3, 3, 3, 3})) << "only the stranded card moved";
    // Card 4 only reports code 6; its stored code is 3, so it was never stranded.
    EXPECT_EQ(sim->card(4)->baud_code, 3) << "the card with the odd code kept its rate";
    EXPECT_EQ(port_rate(), 9600);

    // Searched again at the bus rate alone, the moved card is now one of the bus.
    rec.reset();
    // A single probe at 9600 for id 3 checks that the rescue really moved the card.
    run_scan(scan({9600}, 3, 3));
    EXPECT_EQ(found(), (std::vector<ev::ScanFound>{{3, 9600, false, 3}}));
}

TEST_F(ScanJobsBusTest, RescueReportsTheMovedIdThatDoesNotAnswerAtTheBusRate) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1, 3}, 9600);
    sim->set_card_baud(3, 1200);
    // Id 8 was found at 1200 by an earlier search but has been unplugged since.
    run_rescue(RescueSettings{sim->slave_path(), 9600, {{1200, {3, 8}}}});
    const auto results = rec.of_kind<ev::RescueResult>();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0], (ev::RescueResult{9600, {3}, {8}}));
    const auto logs = rec.texts<ev::Log>();
    EXPECT_EQ(logs.front(), "Orden de cambio a 9600 baudios enviada a 1200 baudios (IDs 3, 8).");
    int attempts = 0;
    for (const auto& line : logs)
        if (line.rfind("Verificacion al baud del bus, ID 8, intento ", 0) == 0) ++attempts;
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(logs.back(), "Tarjetas movidas a 9600 baudios; responden: IDs 3; no responden: IDs 8.");
    EXPECT_EQ(codes(), (std::vector<int>{3, 3}));
}

TEST_F(ScanJobsBusTest, NoiseEchoAnotherCardsLateReplyAndBadCrcFindNoPhantomCard) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1, 3, 4}, 9600);
    // The echo and stray bytes put noise on the line, which the search must not take for replies.
    sim->set_echo(true);
    sim->set_stray_bytes(5);
    // Card 1 answers after its probe's deadline, in the middle of the probe of the empty id 2
    // (150 ms from either end, so that a busy machine cannot move it out).
    sim->set_card_faults(1, RtuCardFaults{.reply_delay_s = 0.45});
    sim->set_card_faults(3, RtuCardFaults{.bad_crc = true});
    // The fixed 0.3 s deadline makes card 1's 0.45 s reply miss its own probe.
    run_scan(scan({9600}, 1, 5, 0.3));

    EXPECT_EQ(found(), (std::vector<ev::ScanFound>{{4, 9600, false, 3}}));
    EXPECT_EQ(last_progress().found, 1);
    // The faults really happened: each card heard its probe and sent its reply.
    EXPECT_EQ(sim->card(1)->reads, 1U);
    EXPECT_EQ(sim->card(3)->reads, 1U);
}

TEST_F(ScanJobsBusTest, StopEndsTheSearchWithinOneProbeAndLeavesThePortAtTheBusRate) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{2}, 9600);
    int done_at_stop = 0;
    run_scan(scan(ALL_RATES_FROM_9600, 1, 31), [&] {
        // Stop while searching at a rate other than the bus rate.
        ASSERT_TRUE(rec.wait_for(ev::ScanStatus{"Buscando tarjetas a 1200 baudios..."}, 20.0));
        // Waiting for 33 probes done means all 31 at 9600 and two at 1200 are finished, so the
        // stop falls away from the bus rate.
        ASSERT_TRUE(rec.wait_until(
            [](const std::vector<Event>& seen) {
                return !seen.empty() && seen.back().is<ev::ScanProgress>() &&
                       seen.back().as<ev::ScanProgress>().done >= 33;
            },
            20.0));
        done_at_stop = rec.seen().back().as<ev::ScanProgress>().done;
        stop.set();
    });
    const ev::ScanProgress last = last_progress();
    // The job may finish the one probe it was running when the stop flag was set.
    EXPECT_LE(last.done, done_at_stop + 1) << "at most the probe under way when the stop came";
    EXPECT_EQ(last.found, 1);
    EXPECT_EQ(rec.texts<ev::Log>().back(),
              "Busqueda detenida: " + std::to_string(last.done) + " de 248 consultas, 1 tarjeta(s) encontrada(s).");
    // After a stop at 1200, the port must be back at 9600.
    EXPECT_EQ(port_rate(), 9600);
}

TEST_F(ScanJobsBusTest, UnpluggedAdapterEndsTheSearchWithThePortErrorAndReleasesThePort) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1}, 9600);
    // The path is copied before the simulator is destroyed, because it is still needed for the
    // expected message.
    const std::string path = sim->slave_path();
    run_scan(scan({9600}, 1, 31), [&] {
        ASSERT_TRUE(rec.wait_for_kind<ev::ScanProgress>(20.0));
        // Destroying the simulator hangs up the pseudo-terminal while the search is writing or
        // reading.
        sim.reset();  // the adapter is unplugged: the pseudo-terminal hangs up
    });
    const auto status = rec.texts<ev::ScanStatus>();
    std::printf("unplugged mid-search: %s\n", status.back().c_str());
    const std::string prefix = "Busqueda interrumpida. Error del puerto " + path + ": ";
    EXPECT_EQ(status.back().rfind(prefix, 0), 0U) << status.back();
    EXPECT_EQ(rec.texts<ev::Log>().back(), status.back());
    // The error ended the search before all 31 probes at 9600 were done.
    EXPECT_LT(last_progress().done, 31);
    std::lock_guard lock(shared.serial_lock);
    EXPECT_EQ(shared.serial_port, nullptr) << "the port is released, the next job opens it anew";
}

TEST_F(ScanJobsBusTest, AutomaticDeadlineFindsCardsAtTheSlowestAndFastestRatesWithWireTime) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1, 2}, 9600);
    sim->set_wire_time(true);
    sim->set_card_baud(1, 1200);
    sim->set_card_baud(2, 115200);
    // Wire time is enabled at 1200 and 115200, the slowest and fastest rates, so the automatic
    // deadline must cover the transfer time at both ends.
    run_scan(scan(ALL_RATES_FROM_9600, 1, 2));
    EXPECT_EQ(found(), (std::vector<ev::ScanFound>{{1, 1200, false, 0}, {2, 115200, false, 7}}));
    for (const auto& f : found()) EXPECT_EQ(scan_state_text(f, 9600), "A otro baud");
}

TEST_F(ScanJobsBusTest, SearchHoldsTheBusLockSoAManualCommandWaitsForItsEnd) {
    sim = std::make_unique<RtuBusSim>(std::vector<int>{1}, 9600);
    sim->set_write_log(true);
    RtuJobContext manual_ctx{queue, shared, stop};
    const ScanSettings s = scan({9600}, 1, 8);
    // The lambdas capture locals by reference, so both threads are awaited before the test
    // returns.
    auto search = JobThread::start([&] { _scan_worker(s, ctx); });
    ASSERT_TRUE(rec.wait_for_kind<ev::ScanProgress>(20.0));
    // The manual job starts only after the search has reported progress, so the search already
    // holds the serial lock.
    auto manual = JobThread::start([&] { _manual_worker(sim->slave_path(), 9600, 0, 1, 0x01, manual_ctx); });
    ASSERT_TRUE(search->wait_for(20.0));
    ASSERT_TRUE(manual->wait_for(10.0));
    const auto kinds = rec.kinds();
    // Event kinds are recorded in order, so comparing iterator positions compares when the events
    // happened.
    const auto scan_end = std::find(kinds.begin(), kinds.end(), EventKind::scan_finished);
    const auto manual_ok = std::find(kinds.begin(), kinds.end(), EventKind::manual_success);
    ASSERT_NE(manual_ok, kinds.end());
    EXPECT_LT(scan_end, manual_ok) << "the write reached the bus only after the search";
    // Exactly one write reached the card; the search itself wrote nothing.
    EXPECT_EQ(sim->write_log(), (std::vector<RtuAppliedWrite>{{1, 0x01}}));
}

}  // namespace
}  // namespace velmora
