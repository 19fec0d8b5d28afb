/*
 * Tests the sequence, manual-write and baud-change workers against a scripted RS-485 bus. The
 * fixture wires one bus into a facility, a SharedSerialPort, a job context and an EventRecorder on
 * a single event queue. run_job runs a worker on a JobThread, optionally acts from the test thread
 * while it runs, and then checks that the finished event came last and that serial_lock was
 * released. Tests that loop over cases build their own bus, queue and port and call the worker
 * directly on the test thread. Assertions cover the masks each card applied, the order and content
 * of posted events, retry counts and the recorded sleeps.
 */
#include "jobs/rtu_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/job_thread.hpp"
#include "rtu/frames.hpp"
#include "support/event_recorder.hpp"
#include "unit/rtu_jobs/scripted_bus.hpp"

namespace velmora {
namespace {

using test::EventRecorder;
using test::Reply;
using test::ScriptedBus;
using test::ScriptedFacility;

constexpr const char* PORT = "/dev/ttyFAKE0";
// The writes one card receives in a single cycle: an initial switch-off, each of the eight relays
// on its own (masks 1 to 128), and then the card switch-off. The final switch-off done when
// turn_off is set is not included.
const std::vector<unsigned> ONE_CARD_CYCLE = {0, 1, 2, 4, 8, 16, 32, 64, 128, 0};

class RtuJobsTest : public ::testing::Test {
protected:
    // Shared with every port the facility opens, so faults set on it reach the port the worker
    // holds.
    std::shared_ptr<ScriptedBus> bus = std::make_shared<ScriptedBus>();
    ScriptedFacility facility{bus};
    EventQueue queue;
    SharedSerialPort shared{facility, queue, [](double) {}};
    ManualResetEvent stop;
    std::mutex sleeps_mutex;
    std::vector<double> job_sleeps;
    // The job thread calls this while the test thread later reads job_sleeps, hence the mutex.
    RtuJobContext ctx{queue, shared, stop, [this](double s) {
                          std::lock_guard lock(sleeps_mutex);
                          job_sleeps.push_back(s);
                      }};
    EventRecorder rec{queue};

    static SequenceSettings settings(std::vector<CardConfig> cards, bool repeat = false, bool turn_off = true,
                                     double pause_s = 0.0) {
        // The fields are port, baud, pause, repeat, turn_off and cards. Each CardConfig is {card
        // index, slave ID}, and messages show index + 1: {2, 5} appears as "Tarjeta 3 ... ID 5".
        return SequenceSettings{PORT, 9600, pause_s, repeat, turn_off, std::move(cards)};
    }

    // Runs `body` on a job thread and returns once it has posted `finished_kind` and ended.
    void run_job(std::function<void()> body, EventKind finished_kind, const std::function<void()>& while_running = {}) {
        auto thread = JobThread::start(std::move(body));
        // Runs on the test thread while the job is still going, for example to set stop once some
        // event has been seen.
        if (while_running) while_running();
        ASSERT_TRUE(thread->wait_for(30.0));
        ASSERT_TRUE(rec.wait_for_kind(finished_kind, 1.0));
        EXPECT_EQ(rec.kinds().back(), finished_kind) << "the finished event is the last one";
        // A job that returned without unlocking would make try_lock fail here.
        ASSERT_TRUE(shared.serial_lock.try_lock()) << "serial_lock released at the end of the job";
        shared.serial_lock.unlock();
    }

    void run_sequence(const SequenceSettings& s, const std::function<void()>& while_running = {}) {
        run_job([this, s] { _sequence_worker(s, ctx); }, EventKind::sequence_finished, while_running);
    }

    // The fatal flag carried by the sequence-finished event. at(0) throws if no such event was
    // posted.
    bool finished_flag() { return rec.of_kind<ev::SequenceFinished>().at(0).fatal; }

    // Collects every FC15 request to this slave that sets exactly this mask, retries included, so
    // the size of the result is the number of attempts.
    std::vector<unsigned> relay_frames_with_mask(int slave_id, unsigned mask) {
        std::vector<unsigned> out;
        std::lock_guard lock(bus->mutex);
        for (const auto& f : bus->frames)
            if (f.size() == 10 && f[0] == slave_id && f[1] == FC_WRITE_MULTIPLE_COILS && f[7] == mask)
                out.push_back(f[7]);
        return out;
    }
};

// Successful and Errors events carry running totals, so a clean run of n counted writes posts
// 1..n.
std::vector<long long> one_to(long long n) {
    std::vector<long long> v;
    for (long long i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// Each card gets 10 counted writes (initial switch-off, eight relays, card switch-off), 20 in
// total. The two final switch-offs are not counted, which is why there are 22 mask events against
// 20 successful ones.
TEST_F(RtuJobsTest, TwoCardsOneCycleConfirmsEveryWriteAndCountsTwenty) {
    bus->add_cards({3, 7});
    run_sequence(settings({{0, 3}, {1, 7}}));

    std::vector<unsigned> expected = ONE_CARD_CYCLE;
    expected.push_back(0);  // final switch-off, not counted
    EXPECT_EQ(bus->card(3).writes, expected);
    EXPECT_EQ(bus->card(7).writes, expected);
    EXPECT_EQ(rec.integers<ev::Successful>(), one_to(20));
    EXPECT_EQ(rec.integers<ev::Cycles>(), std::vector<long long>{1});
    EXPECT_TRUE(rec.of_kind<ev::Errors>().empty());
    EXPECT_TRUE(rec.of_kind<ev::Fatal>().empty());
    EXPECT_FALSE(finished_flag());
    EXPECT_FALSE(stop.is_set());
    EXPECT_EQ(rec.texts<ev::Status>(),
              (std::vector<std::string>{"Abriendo /dev/ttyFAKE0 a 9600 baudios, 8E1...",
                                        "Conectado a /dev/ttyFAKE0; RS485 9600 8E1", "Secuencia en ejecucion"}));

    const auto relays = rec.of_kind<ev::Relay>();
    ASSERT_EQ(relays.size(), 16U);
    for (int i = 0; i < 16; ++i) {
        const int card = i / 8;
        // Fields are {card index, slave ID, bit, step, total}. The step runs on across cards: i =
        // 12 is card 1, ID 7, bit 4, step 13 of 16.
        EXPECT_EQ(relays[i], (ev::Relay{card, card == 0 ? 3 : 7, i % 8, i + 1, 16}));
    }
    // Each relay event comes before its write's successful and mask events.
    const auto& all = rec.events();
    const int k5 = EventRecorder::index_of(ev::Relay{1, 7, 4, 13, 16}, all);
    ASSERT_GE(k5, 0);
    EXPECT_EQ(all[k5 + 1].kind(), EventKind::successful);
    // Bit 4 gives mask 1 << 4 = 0x10.
    EXPECT_EQ(all[k5 + 2], (ev::Mask{1, 0x10}));
    EXPECT_EQ(rec.of_kind<ev::Mask>().size(), 22U);
}

TEST_F(RtuJobsTest, RepeatRestartsStepsAtOneEveryCycle) {
    bus->add_cards({1});
    // With repeat on, turn_off off and a 1 ms pause, the run only ends when the test thread sets
    // stop after the second cycle is reported.
    run_sequence(settings({{0, 1}}, true, false, 0.001), [&] {
        ASSERT_TRUE(rec.wait_for(ev::Cycles{2}));
        stop.set();
    });
    const auto relays = rec.of_kind<ev::Relay>();
    ASSERT_GE(relays.size(), 16U);
    // Steps count 1 to 8 again in every cycle instead of carrying on to 9.
    for (std::size_t i = 0; i < relays.size(); ++i) EXPECT_EQ(relays[i].step, static_cast<int>(i % 8) + 1);
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsTest, WriteConfirmedOnSecondAttemptCountsOneErrorAndLogsIt) {
    bus->add_cards({5});
    // The first Confirm answers the initial switch-off, so the Exception lands on K1's first
    // attempt and the second attempt confirms it. That gives two mask-1 frames and one error, and
    // the successful count stays at 10.
    bus->script(5, {Reply::Confirm, Reply::Exception, Reply::Confirm});
    run_sequence(settings({{2, 5}}));

    EXPECT_EQ(rec.integers<ev::Errors>(), std::vector<long long>{1});
    EXPECT_EQ(rec.integers<ev::Successful>(), one_to(10));
    EXPECT_EQ(rec.texts<ev::Log>(),
              (std::vector<std::string>{"Tarjeta 3, K1/bit 0, ID 5, intento 1/3: Excepcion Modbus 0x04",
                                        "Tarjeta 3, K1/bit 0, ID 5, confirmado en intento 2."}));
    EXPECT_EQ(relay_frames_with_mask(5, 1).size(), 2U);
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsTest, RelayFailingThreeTimesIsFatalAndTheCardIsStillSwitchedOff) {
    bus->add_cards({1, 2});
    // The exceptions hit K1's three attempts, which is fatal and sets stop. Card 1 still gets its
    // card switch-off and final switch-off, and card 2 only gets its initial and final
    // switch-offs. The three successful writes are the two initial switch-offs and card 1's
    // switch-off.
    bus->script(1, {Reply::Confirm, Reply::Exception, Reply::Exception, Reply::Exception});
    run_sequence(settings({{0, 1}, {1, 2}}));

    EXPECT_EQ(rec.integers<ev::Errors>(), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(rec.texts<ev::Log>(),
              (std::vector<std::string>{"Tarjeta 1, K1/bit 0, ID 1, intento 1/3: Excepcion Modbus 0x04",
                                        "Tarjeta 1, K1/bit 0, ID 1, intento 2/3: Excepcion Modbus 0x04",
                                        "Tarjeta 1, K1/bit 0, ID 1, intento 3/3: Excepcion Modbus 0x04"}));
    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Secuencia detenida: Tarjeta 1, K1/bit 0 fallo tres veces."});
    EXPECT_EQ(relay_frames_with_mask(1, 1).size(), 3U);
    // Initial, card switch-off and final switch-off; card 2 never gets a relay.
    EXPECT_EQ(bus->card(1).writes, (std::vector<unsigned>{0, 0, 0}));
    EXPECT_EQ(bus->card(2).writes, (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(rec.integers<ev::Successful>(), (std::vector<long long>{1, 2, 3}));
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_TRUE(stop.is_set());
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsTest, StopDuringRetryDelayEndsTheRelayAndSwitchOffRetriesRegardless) {
    bus->add_cards({1});
    // K1 fails once; the stop arrives while that attempt is on the bus. The switch-off that
    // follows fails twice and is still tried a third time.
    bus->script(1, {Reply::Confirm, Reply::Exception, Reply::Exception, Reply::Exception, Reply::Confirm});
    // on_frame runs on the job thread after the K1 frame has been answered, so stop is set while
    // that attempt is still in progress. After that, K1 gets no further attempt, but the card
    // switch-off keeps retrying until its third attempt confirms. A stop is not fatal.
    bus->on_frame = [this](const std::vector<std::uint8_t>& f) {
        if (f.size() == 10 && f[7] == 0x01) stop.set();
    };
    run_sequence(settings({{0, 1}}));

    EXPECT_EQ(relay_frames_with_mask(1, 1).size(), 1U) << "no further attempt after the stop";
    EXPECT_TRUE(rec.of_kind<ev::Fatal>().empty());
    EXPECT_EQ(rec.integers<ev::Errors>(), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(rec.texts<ev::Log>().back(), "Apagado de tarjeta 1, ID 1, confirmado en intento 3.");
    EXPECT_EQ(bus->card(1).writes, (std::vector<unsigned>{0, 0, 0}));
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsTest, StopBeforeStartStillPreparesAndFinallySwitchesOffEveryCard) {
    bus->add_cards({1, 2, 3});
    // Stop is set before the job starts: each card is still prepared (three counted switch-offs)
    // and switched off at the end, but no relay runs.
    stop.set();
    run_sequence(settings({{0, 1}, {1, 2}, {2, 3}}, true));

    for (int id : {1, 2, 3}) EXPECT_EQ(bus->card(id).writes, (std::vector<unsigned>{0, 0})) << "ID " << id;
    EXPECT_TRUE(rec.of_kind<ev::Relay>().empty());
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_EQ(rec.integers<ev::Successful>(), one_to(3));
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsTest, FailedInitialSwitchOffSkipsLaterCardsAndRunsNoCycle) {
    bus->add_cards({1, 2, 3});
    // Card 2's initial switch-off uses up all three exceptions, which is fatal. Card 3 is never
    // prepared, yet every card still gets the final switch-off.
    bus->script(2, {Reply::Exception, Reply::Exception, Reply::Exception});
    run_sequence(settings({{0, 1}, {1, 2}, {2, 3}}));

    EXPECT_EQ(rec.texts<ev::Fatal>(), std::vector<std::string>{"No se pudo preparar la tarjeta 2, ID 2."});
    EXPECT_EQ(bus->card(1).writes, (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(bus->card(2).writes, (std::vector<unsigned>{0}));
    EXPECT_EQ(bus->card(3).writes, (std::vector<unsigned>{0})) << "only the final switch-off";
    EXPECT_TRUE(rec.of_kind<ev::Relay>().empty());
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsTest, FailedCardSwitchOffIsFatalAndNoFurtherCardRuns) {
    bus->add_cards({1, 2});
    // Nine confirms cover the initial switch-off and the eight relays. The exceptions that follow
    // fail card 1's switch-off three times, which is fatal, and then its final switch-off as well,
    // while card 2 is only prepared and switched off at the end.
    bus->script(1, {Reply::Confirm, Reply::Confirm, Reply::Confirm, Reply::Confirm, Reply::Confirm, Reply::Confirm,
                    Reply::Confirm, Reply::Confirm, Reply::Confirm, Reply::Exception, Reply::Exception,
                    Reply::Exception, Reply::Exception});
    run_sequence(settings({{0, 1}, {1, 2}}, false, true));

    EXPECT_EQ(rec.texts<ev::Fatal>(), std::vector<std::string>{"No se pudo apagar la tarjeta 1, ID 1."});
    EXPECT_EQ(bus->card(2).writes, (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(rec.texts<ev::Log>().back(), "No se confirmo apagado final del ID 1: Excepcion Modbus 0x04");
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsTest, TurnOffDisabledLeavesOutOnlyTheFinalSwitchOff) {
    bus->add_cards({1});
    // With turn_off disabled the writes are exactly one cycle, with no trailing 0.
    run_sequence(settings({{0, 1}}, false, false));
    EXPECT_EQ(bus->card(1).writes, ONE_CARD_CYCLE);
}

// A device that vanishes while the sequence runs fails the writes, which the retry logic
// takes as failed attempts; the "Error del puerto" path only comes from (re)opening it.
TEST_F(RtuJobsTest, VanishedDeviceFailsAttemptsThenTheNextRunsReportThePortError) {
    bus->add_cards({1});
    // Frames are the initial switch-off, K1 and K2. Once the third frame is recorded, every port
    // operation and every open raises, so reading K2's reply fails.
    bus->vanish_after_frames = 3;  // gone right after the K2 request went out
    run_sequence(settings({{0, 1}}));

    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Secuencia detenida: Tarjeta 1, K2/bit 1 fallo tres veces."});
    EXPECT_EQ(rec.integers<ev::Errors>(), one_to(6)) << "three for K2, three for the switch-off after the fatal";
    EXPECT_EQ(rec.texts<ev::Log>().back(),
              "No se confirmo apagado final del ID 1: read failed: [Errno 5] Input/output error");
    EXPECT_TRUE(finished_flag());
    EXPECT_NE(shared.serial_port, nullptr) << "write failures leave the shared port held";

    // The next run reuses the held port: switching its rate fails, and the port is closed.
    rec.reset();
    // The fatal in the first run set stop, so it is cleared before the next run.
    stop.clear();
    run_sequence(settings({{0, 1}}));
    // This run reuses the held port, and changing its rate fails the vanished check. The port is
    // then closed and dropped.
    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Error del puerto /dev/ttyFAKE0: read failed: [Errno 5] Input/output error"});
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_TRUE(finished_flag());

    // And the one after that tries to open the device anew.
    rec.reset();
    run_sequence(settings({{0, 1}}));
    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Error del puerto /dev/ttyFAKE0: [Errno 2] could not open port /dev/ttyFAKE0: "
                                       "No such file or directory"});
    EXPECT_EQ(rec.texts<ev::Status>(), std::vector<std::string>{"Abriendo /dev/ttyFAKE0 a 9600 baudios, 8E1..."});
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_EQ(bus->frame_count(), 3U) << "nothing more reached the bus";
}

TEST_F(RtuJobsTest, ErrorOfAnotherKindEndsTheRunAtOnceWithoutSwitchOffs) {
    bus->add_cards({1});
    // Thrown from the K2 frame (mask 0x02) after it was recorded, so the bus holds three frames
    // and nothing follows.
    bus->on_frame = [](const std::vector<std::uint8_t>& f) {
        if (f.size() == 10 && f[7] == 0x02) throw std::logic_error("estado interno roto");
    };
    run_sequence(settings({{0, 1}}));

    EXPECT_EQ(rec.texts<ev::Fatal>(), std::vector<std::string>{"Error inesperado: estado interno roto"});
    EXPECT_EQ(bus->frame_count(), 3U) << "no switch-off after the K2 frame";
    EXPECT_NE(shared.serial_port, nullptr) << "the port is not closed";
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsTest, PortThatCannotBeOpenedIsAPortErrorWithNoWrite) {
    bus->add_cards({1});
    // A non-empty open_error makes open() raise SerialError with this exact text.
    bus->open_error = "[Errno 16] could not open port /dev/ttyFAKE0: Device or resource busy";
    run_sequence(settings({{0, 1}}));
    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Error del puerto /dev/ttyFAKE0: [Errno 16] could not open "
                                       "port /dev/ttyFAKE0: Device or resource busy"});
    EXPECT_EQ(bus->frame_count(), 0U);
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsTest, ManualWriteConfirmedPostsSuccessAfterUnlockAndFinishedLast) {
    bus->add_cards({4});
    bool unlocked_at_success = false;
    // Arguments are card index 1, slave ID 4 and mask 0x05. The success event echoes them as {1,
    // 4, 0x05}.
    run_job([this] { _manual_worker(PORT, 9600, 1, 4, 0x05, ctx); }, EventKind::manual_finished,
            [&] {
                ASSERT_TRUE(rec.wait_for_kind<ev::ManualSuccess>());
                // Posted after the release: the lock is free the moment the event is seen.
                unlocked_at_success = shared.serial_lock.try_lock();
                if (unlocked_at_success) shared.serial_lock.unlock();
            });
    EXPECT_TRUE(unlocked_at_success);
    EXPECT_EQ(bus->card(4).writes, std::vector<unsigned>{0x05});
    EXPECT_EQ(rec.of_kind<ev::ManualSuccess>().at(0), (ev::ManualSuccess{1, 4, 0x05}));
    EXPECT_EQ(rec.kinds(), (std::vector<EventKind>{EventKind::status, EventKind::status, EventKind::manual_success,
                                                   EventKind::manual_finished}));
}

TEST_F(RtuJobsTest, ManualFailuresNameTheCardOrReportAnUnexpectedError) {
    struct Case {
        const char* name;
        std::function<void(ScriptedBus&)> fault;
        std::string text;
    };
    // SerialError failures are reported with the card (index 1 shown as "Tarjeta 2"). An error of
    // any other kind becomes "Error inesperado" instead.
    const std::vector<Case> cases = {
        {"exception reply", [](ScriptedBus& b) { b.script(4, {Reply::Exception}); },
         "Tarjeta 2, ID 4: Excepcion Modbus 0x04"},
        {"port missing", [](ScriptedBus& b) { b.open_error = "could not open port /dev/ttyFAKE0"; },
         "Tarjeta 2, ID 4: could not open port /dev/ttyFAKE0"},
        {"other kind", [](ScriptedBus& b) { b.open_raises_logic_error = true; },
         "Error inesperado: estado interno roto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh bus, queue and port so scripts and events do not carry over. The
        // worker runs synchronously on the test thread.
        auto fresh = std::make_shared<ScriptedBus>();
        fresh->add_cards({4});
        c.fault(*fresh);
        ScriptedFacility fac(fresh);
        EventQueue q;
        SharedSerialPort sh(fac, q, [](double) {});
        RtuJobContext c2{q, sh, stop};
        _manual_worker(PORT, 9600, 1, 4, 0x01, c2);
        EventRecorder r(q);
        const auto kinds = r.kinds();
        ASSERT_GE(kinds.size(), 2U);
        EXPECT_EQ(kinds.back(), EventKind::manual_finished);
        EXPECT_EQ(r.texts<ev::ManualError>(), std::vector<std::string>{c.text});
        EXPECT_TRUE(r.of_kind<ev::ManualSuccess>().empty());
        EXPECT_TRUE(fresh->cards.at(4).writes.empty());
        EXPECT_TRUE(sh.serial_lock.try_lock());
        sh.serial_lock.unlock();
    }
}

class BaudChangeTest : public RtuJobsTest {
protected:
    void run_change(int current, int target, std::vector<CardConfig> cards) {
        run_job([this, current, target, cards] { _baud_change_worker(PORT, current, target, cards, ctx); },
                EventKind::baud_change_finished);
    }
    // A frame addressed to slave 0 is a broadcast.
    std::size_t broadcasts() {
        std::lock_guard lock(bus->mutex);
        std::size_t n = 0;
        for (const auto& f : bus->frames) n += f[0] == 0 ? 1 : 0;
        return n;
    }
    const std::vector<CardConfig> three = {{0, 1}, {1, 2}, {2, 3}};
};

// The expected order is: pre-check reads, broadcast of the new code, settle sleep, switching the
// port to the target rate, and verification. BaudActive is posted between the two progress events.
TEST_F(BaudChangeTest, ChangeIsBroadcastSettledSwitchedAndVerified) {
    bus->add_cards({1, 2, 3});
    run_change(9600, 19200, three);

    EXPECT_EQ(rec.kinds(),
              (std::vector<EventKind>{EventKind::status, EventKind::status, EventKind::baud_change_progress,
                                      EventKind::baud_active, EventKind::baud_change_progress,
                                      EventKind::baud_change_success, EventKind::baud_change_finished}));
    EXPECT_EQ(rec.texts<ev::BaudChangeProgress>(),
              (std::vector<std::string>{"Velocidad actual confirmada en 3 tarjeta(s).",
                                        "Orden enviada; verificando a 19200 baudios..."}));
    EXPECT_EQ(rec.integers<ev::BaudActive>(), std::vector<long long>{19200});
    EXPECT_EQ(rec.of_kind<ev::BaudChangeSuccess>().at(0), (ev::BaudChangeSuccess{19200, {1, 2, 3}}));
    {
        std::lock_guard lock(bus->mutex);
        // Broadcast address 0, FC06, register 8, value 4: the code each card now holds for 19200.
        const std::vector<std::uint8_t> body = {0x00, 0x06, 0x00, 0x08, 0x00, 0x04};
        EXPECT_NE(std::find(bus->frames.begin(), bus->frames.end(), add_crc(body)), bus->frames.end());
        for (auto& [id, card] : bus->cards) EXPECT_EQ(card.baud_code, 4);
    }
    EXPECT_EQ(shared.serial_port->baudrate(), 19200);
    std::lock_guard lock(sleeps_mutex);
    EXPECT_EQ(job_sleeps, (std::vector<double>{BAUD_CHANGE_SETTLE_S, 0.075}));
}

// With equal rates, each card is read once in the pre-check and once in verification, and nothing
// is broadcast.
TEST_F(BaudChangeTest, EqualRatesOnlyReadEveryCardTwice) {
    bus->add_cards({1, 2, 3});
    run_change(9600, 9600, three);
    for (int id : {1, 2, 3}) EXPECT_EQ(bus->card(id).register_reads, 2);
    EXPECT_EQ(broadcasts(), 0U);
    EXPECT_TRUE(rec.of_kind<ev::BaudActive>().empty());
    EXPECT_EQ(rec.of_kind<ev::BaudChangeSuccess>().at(0), (ev::BaudChangeSuccess{9600, {1, 2, 3}}));
}

TEST_F(BaudChangeTest, PreCheckMismatchSendsNothing) {
    // A known code is reported as its rate (4 as 19200), while an unknown code is shown as a raw
    // number.
    const std::vector<std::pair<int, std::string>> cases = {
        {4, "El ID 2 reporta 19200, no 9600 baudios. No se envio ningun cambio."},
        {9, "El ID 2 reporta codigo 9, no 9600 baudios. No se envio ningun cambio."},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // The fixture's bus is replaced so that broadcasts() counts this case's frames. The
        // fixture's own facility keeps the old bus.
        bus = std::make_shared<ScriptedBus>();
        ScriptedFacility fac(bus);
        EventQueue q;
        SharedSerialPort sh(fac, q, [](double) {});
        RtuJobContext c2{q, sh, stop, [](double) {}};
        bus->add_cards({1, 2, 3});
        bus->cards[2].reported_code = code;
        _baud_change_worker(PORT, 9600, 19200, three, c2);
        EventRecorder r(q);
        EXPECT_EQ(r.texts<ev::BaudChangeError>(), std::vector<std::string>{text});
        EXPECT_TRUE(r.of_kind<ev::BaudChangeProgress>().empty());
        EXPECT_EQ(r.kinds().back(), EventKind::baud_change_finished);
        EXPECT_EQ(broadcasts(), 0U);
        // The pre-check stops at the first mismatch, so card 3 is never read.
        EXPECT_EQ(bus->cards[3].register_reads, 0);
    }
}

TEST_F(BaudChangeTest, CardThatNeverAnswersThePreCheckEndsTheRunAfterThreeAttempts) {
    bus->add_cards({1, 2});
    // Three failed pre-check attempts on ID 1 end the run before card 2 is read. Two retry delays
    // are recorded, one between each pair of attempts.
    bus->script(1, {Reply::Exception, Reply::Exception, Reply::Exception});
    run_change(9600, 19200, {{0, 1}, {1, 2}});
    EXPECT_EQ(rec.texts<ev::Log>(),
              (std::vector<std::string>{"Comprobacion previa, ID 1, intento 1/3: ID 1: excepcion Modbus 0x04",
                                        "Comprobacion previa, ID 1, intento 2/3: ID 1: excepcion Modbus 0x04",
                                        "Comprobacion previa, ID 1, intento 3/3: ID 1: excepcion Modbus 0x04"}));
    EXPECT_EQ(rec.texts<ev::BaudChangeError>(),
              std::vector<std::string>{"ID 1 no pudo verificarse: ID 1: excepcion Modbus 0x04"});
    EXPECT_EQ(bus->card(2).register_reads, 0);
    EXPECT_EQ(broadcasts(), 0U);
    std::lock_guard lock(sleeps_mutex);
    EXPECT_EQ(job_sleeps, (std::vector<double>{RETRY_DELAY_S, RETRY_DELAY_S}));
}

TEST_F(BaudChangeTest, PostVerificationWalksEveryCardAndNamesTheFailuresInOrder) {
    bus->add_cards({1, 2, 3});
    // Card 1 answers the pre-check, then fails three times; card 3 takes the new rate but
    // keeps reporting the old code.
    bus->script(1, {Reply::Confirm, Reply::Exception, Reply::Exception, Reply::Exception});
    // At the broadcast, card 3 is made to keep reporting code 3 (the 9600 code of ScriptedCard)
    // even though it switches. Card 1's script confirms its pre-check and then fails all three
    // verification reads.
    bus->on_frame = [this](const std::vector<std::uint8_t>& f) {
        if (f[0] == 0) {
            std::lock_guard lock(bus->mutex);
            bus->cards[3].reported_code = 3;
        }
    };
    run_change(9600, 19200, three);
    EXPECT_EQ(
        rec.texts<ev::BaudChangeError>(),
        std::vector<std::string>{"El cambio a 19200 fue enviado, pero no pudo confirmarse en todas las tarjetas: "
                                 "ID 1 no pudo verificarse: ID 1: excepcion Modbus 0x04; ID 3 devolvio codigo 3"});
    EXPECT_EQ(rec.integers<ev::BaudActive>(), std::vector<long long>{19200});
    EXPECT_TRUE(rec.of_kind<ev::BaudChangeSuccess>().empty());
    EXPECT_EQ(shared.serial_port->baudrate(), 19200) << "left at the target rate";
}

TEST_F(BaudChangeTest, EqualRatesVerificationFailureSaysTheBaudWasNotConfirmed) {
    bus->add_cards({1, 2});
    // With equal rates no change was sent, so the failure is worded as an unconfirmed baud.
    bus->script(2, {Reply::Confirm, Reply::Exception, Reply::Exception, Reply::Exception});
    run_change(9600, 9600, {{0, 1}, {1, 2}});
    EXPECT_EQ(rec.texts<ev::BaudChangeError>(),
              std::vector<std::string>{
                  "No se pudo confirmar el baud: ID 2 no pudo verificarse: ID 2: excepcion Modbus 0x04"});
}

TEST_F(BaudChangeTest, PortSwitchFailureAfterTheBroadcastAsksToVerifyAgain) {
    bus->add_cards({1});
    // The broadcast has already gone out when switching the port's rate fails, so one broadcast is
    // recorded and no BaudActive is posted.
    bus->set_baudrate_fails = true;
    run_change(9600, 19200, {{0, 1}});
    EXPECT_EQ(
        rec.texts<ev::BaudChangeError>(),
        std::vector<std::string>{"La orden ya fue enviada a las relevadoras, pero el puerto /dev/ttyFAKE0 no pudo "
                                 "cambiar a 19200. Seleccione esa velocidad e intente verificar nuevamente: "
                                 "Could not configure port: (5, 'Input/output error')"});
    EXPECT_EQ(broadcasts(), 1U);
    EXPECT_TRUE(rec.of_kind<ev::BaudActive>().empty());
}

TEST_F(BaudChangeTest, PortThatCannotBeOpenedReportsTheFacilityText) {
    bus->open_error = "could not open port /dev/ttyFAKE0";
    run_change(9600, 19200, {{0, 1}});
    // For the baud change, the open error text is reported unchanged, with nothing added in front
    // of it.
    EXPECT_EQ(rec.texts<ev::BaudChangeError>(), std::vector<std::string>{"could not open port /dev/ttyFAKE0"});
}

}  // namespace
}  // namespace velmora
