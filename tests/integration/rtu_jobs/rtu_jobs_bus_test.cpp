// The RTU jobs against the virtual RS-485 bus, through the real termios port on the
// pseudo-terminal: what the jobs report is compared with what the cards really applied.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>

#include "cardsim/rtu_bus_sim.hpp"
#include "common/errors.hpp"
#include "common/job_thread.hpp"
#include "jobs/rtu_jobs.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "support/event_recorder.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace velmora {
namespace {

using test::EventRecorder;
using Writes = std::vector<RtuAppliedWrite>;

class RtuJobsBusTest : public test::VirtualBusFixture {
protected:
    RtuJobContext ctx{queue, shared, stop};

    void start_bus(std::vector<int> ids, int baud = 9600) {
        sim = std::make_unique<RtuBusSim>(std::move(ids), baud);
        sim->set_write_log(true);
    }

    SequenceSettings settings(std::vector<CardConfig> cards, bool repeat, double pause_s = 0.0) const {
        return SequenceSettings{sim->slave_path(), 9600, pause_s, repeat, true, std::move(cards)};
    }

    void run_job(std::function<void()> body, EventKind finished_kind, const std::function<void()>& while_running = {}) {
        auto thread = JobThread::start(std::move(body));
        if (while_running) {
            while_running();
            if (HasFatalFailure()) stop.set();  // leave no job running behind a failed wait
        }
        ASSERT_TRUE(thread->wait_for(60.0));
        ASSERT_TRUE(rec.wait_for_kind(finished_kind, 1.0));
        EXPECT_EQ(rec.kinds().back(), finished_kind);
        ASSERT_TRUE(shared.serial_lock.try_lock());
        shared.serial_lock.unlock();
    }

    void run_sequence(const SequenceSettings& s, const std::function<void()>& while_running = {}) {
        run_job([this, s] { _sequence_worker(s, ctx); }, EventKind::sequence_finished, while_running);
    }

    bool finished_flag() { return rec.of_kind<ev::SequenceFinished>().at(0).fatal; }

    // The index of the first event equal to `e` after position `from`, or -1.
    int index_after(const Event& e, int from) {
        const auto& all = rec.seen();
        for (int i = from + 1; i < static_cast<int>(all.size()); ++i)
            if (all[i] == e) return i;
        return -1;
    }
};

Writes cycle_of(int id) {
    Writes w;
    for (int bit = 0; bit < 8; ++bit) w.push_back({id, static_cast<std::uint8_t>(1U << bit)});
    w.push_back({id, 0});
    return w;
}

Writes concat(std::initializer_list<Writes> parts) {
    Writes out;
    for (const Writes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Whether `part` appears in `whole` in the same order (not necessarily next to each other).
bool is_subsequence(const Writes& part, const Writes& whole) {
    auto it = whole.begin();
    for (const RtuAppliedWrite& w : part) {
        it = std::find(it, whole.end(), w);
        if (it == whole.end()) return false;
        ++it;
    }
    return true;
}

std::string dump(const Writes& writes) {
    std::string out;
    for (const RtuAppliedWrite& w : writes) out += std::to_string(w.slave_id) + ":" + std::to_string(w.mask) + " ";
    return out;
}

// The FC15 frames that carry `mask` in their data byte.
auto fc15_with_mask(std::uint8_t mask) {
    return [mask](const std::vector<std::uint8_t>& f) { return f.size() == 10 && f[1] == 0x0F && f[7] == mask; };
}

TEST_F(RtuJobsBusTest, TwoCardsOneCycleMatchTheCardsGroundTruthWriteForWrite) {
    start_bus({1, 2});
    sim->set_echo(true);
    sim->set_stray_bytes(3);
    run_sequence(settings({{0, 1}, {1, 2}}, false));

    EXPECT_EQ(rec.integers<ev::Successful>().back(), 20);
    EXPECT_EQ(rec.integers<ev::Cycles>(), std::vector<long long>{1});
    EXPECT_TRUE(rec.of_kind<ev::Errors>().empty());
    EXPECT_FALSE(finished_flag());
    // Two initial switch-offs, one cycle of each card, and the two uncounted final ones.
    EXPECT_EQ(sim->write_log(), concat({{{1, 0}, {2, 0}}, cycle_of(1), cycle_of(2), {{1, 0}, {2, 0}}}));
    EXPECT_EQ(sim->card(1)->writes, 11U);
    EXPECT_EQ(sim->card(2)->coils, 0);
}

TEST_F(RtuJobsBusTest, StopInThePauseAfterK3OfTheSecondCardSwitchesThatCardOffAtOnce) {
    start_bus({1, 2});
    sim->set_wire_time(true);  // so that the figure below includes the frame's time on the wire
    double stop_at = 0, applied_at = 0, confirmed_at = 0;
    int k3 = -1;
    run_sequence(settings({{0, 1}, {1, 2}}, true, 0.5), [&] {
        ASSERT_TRUE(rec.wait_for(ev::Mask{1, 0x04}, 30.0));
        k3 = EventRecorder::index_of(ev::Mask{1, 0x04}, rec.events());
        const std::size_t writes_before = sim->write_log().size();
        stop_at = monotonic_s();
        stop.set();
        ASSERT_TRUE(sim->wait_for([&] { return sim->write_log().size() > writes_before; }, std::chrono::seconds(5)));
        applied_at = monotonic_s();
        ASSERT_TRUE(rec.wait_until(
            [&](const std::vector<Event>&) {
                return index_after(ev::Mask{1, 0}, k3) > k3;
            },
            5.0));
        confirmed_at = monotonic_s();
    });
    const double stop_to_applied = applied_at - stop_at;
    const double stop_to_event = confirmed_at - stop_at;
    std::printf("stop -> card switch-off applied (ground truth): %.2f ms; mask event seen: %.2f ms\n",
                stop_to_applied * 1e3, stop_to_event * 1e3);
    RecordProperty("stop_to_switch_off_ms", static_cast<int>(stop_to_applied * 1e3));
    EXPECT_LT(stop_to_applied, 4 * RESPONSE_TIMEOUT_S) << "well within one reply deadline is expected";

    EXPECT_EQ(sim->write_log(),
              concat({{{1, 0}, {2, 0}}, cycle_of(1), {{2, 0x01}, {2, 0x02}, {2, 0x04}, {2, 0x00}}, {{1, 0}, {2, 0}}}));
    EXPECT_EQ(rec.of_kind<ev::Relay>().size(), 11U) << "no relay after K3 of card 2";
    EXPECT_EQ(rec.integers<ev::Successful>().back(), 2 + 9 + 4) << "the card switch-off is counted";
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsBusTest, StopWhileARelayWaitsBetweenAttemptsEndsItWithoutFatal) {
    start_bus({1});
    // The card goes quiet right after its initial switch-off.
    sim->set_on_request([this] {
        if (sim->write_log().size() == 1) sim->set_silent(1, true);
    });
    run_sequence(settings({{0, 1}}, true), [&] {
        ASSERT_TRUE(rec.wait_for_kind<ev::Errors>(10.0));
        stop.set();
        sim->set_silent(1, false);
    });
    EXPECT_TRUE(rec.of_kind<ev::Fatal>().empty());
    EXPECT_FALSE(finished_flag());
    // K1 never reached the card's outputs; the switch-off and the final switch-off did.
    EXPECT_EQ(sim->write_log(), (Writes{{1, 0}, {1, 0}, {1, 0}}));
    const auto k1_lines = rec.texts<ev::Log>();
    ASSERT_FALSE(k1_lines.empty());
    EXPECT_EQ(k1_lines.front(),
              "Tarjeta 1, K1/bit 0, ID 1, intento 1/3: Timeout sin respuesta FC15 valida. Bytes "
              "recibidos: ninguno");
    EXPECT_LT(rec.integers<ev::Errors>().size(), 3U);
}

TEST_F(RtuJobsBusTest, StopWhileThePortOpensStillPreparesAndSwitchesOffEveryCard) {
    start_bus({1, 2});
    stop.set();
    run_sequence(settings({{0, 1}, {1, 2}}, true));
    EXPECT_EQ(sim->write_log(), (Writes{{1, 0}, {2, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(rec.of_kind<ev::Relay>().empty());
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_FALSE(finished_flag());
}

TEST_F(RtuJobsBusTest, SilentCardInTheInitialSwitchOffLeavesTheThirdUnprepared) {
    start_bus({1, 2, 3});
    sim->set_silent(2, true);
    run_sequence(settings({{0, 1}, {1, 2}, {2, 3}}, true));
    EXPECT_EQ(rec.texts<ev::Fatal>(), std::vector<std::string>{"No se pudo preparar la tarjeta 2, ID 2."});
    EXPECT_TRUE(rec.of_kind<ev::Cycles>().empty());
    EXPECT_TRUE(rec.of_kind<ev::Relay>().empty());
    // Card 3 is written only by the final switch-off; card 2 is tried there too.
    EXPECT_EQ(sim->write_log(), (Writes{{1, 0}, {1, 0}, {3, 0}}));
    EXPECT_EQ(rec.texts<ev::Log>().back(),
              "No se confirmo apagado final del ID 2: Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsBusTest, RelayThatFailsThreeTimesIsFatal) {
    start_bus({1});
    sim->set_on_request([this] {
        if (sim->write_log().size() == 1) sim->set_silent(1, true);
    });
    run_sequence(settings({{0, 1}}, true), [&] {
        ASSERT_TRUE(rec.wait_for_kind<ev::Fatal>(10.0));
        sim->set_silent(1, false);
    });
    EXPECT_EQ(rec.texts<ev::Fatal>(),
              std::vector<std::string>{"Secuencia detenida: Tarjeta 1, K1/bit 0 fallo tres veces."});
    const auto lines = rec.texts<ev::Log>();
    ASSERT_GE(lines.size(), 3U);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], "Tarjeta 1, K1/bit 0, ID 1, intento " + std::to_string(i + 1) +
                                "/3: Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
    const auto errors = rec.integers<ev::Errors>();
    ASSERT_GE(errors.size(), 3U);
    EXPECT_EQ(std::vector<long long>(errors.begin(), errors.begin() + 3), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(sim->card(1)->coils, 0) << "switched off in the end";
    EXPECT_TRUE(finished_flag());
}

TEST_F(RtuJobsBusTest, LostReplyIsRetriedAndConfirmedOnTheSecondAttempt) {
    start_bus({1});
    sim->set_on_request([this] {
        if (sim->write_log().size() == 1) sim->drop_next_replies(1);
    });
    run_sequence(settings({{0, 1}}, false));
    EXPECT_EQ(rec.integers<ev::Errors>(), std::vector<long long>{1});
    EXPECT_EQ(rec.texts<ev::Log>().back(), "Tarjeta 1, K1/bit 0, ID 1, confirmado en intento 2.");
    EXPECT_EQ(rec.integers<ev::Successful>().back(), 10);
    // The card applied K1 three times: the write whose reply was lost, the retry, whose prompt
    // ack could have been the lost reply coming late, and the repeat that confirmed it.
    EXPECT_EQ(sim->write_log(), concat({{{1, 0}, {1, 0x01}, {1, 0x01}}, cycle_of(1), {{1, 0}}}));
}

// A card's write is confirmed only by an acknowledgement that cannot belong to an earlier
// request: FC15 acks carry no data, so a late one looks exactly like the ack of any later write.
// Card 1 of these tests loses K1's requests on the line.
class LateAckTest : public RtuJobsBusTest {
protected:
    std::atomic<bool> k1_lost{false};

    void lose_k1(bool every_time) {
        sim->set_lost_on_line([this, every_time](const std::vector<std::uint8_t>& f) {
            return fc15_with_mask(0x01)(f) && (!k1_lost.exchange(true) || every_time);
        });
    }

    // Every confirmation the run counted is a write the card applied, in the order confirmed,
    // and a counted cycle means the card applied all eight relays.
    void expect_confirmed_only_what_was_applied(const char* name) {
        Writes confirmed;
        for (const ev::Mask& e : rec.of_kind<ev::Mask>()) confirmed.push_back({1, static_cast<std::uint8_t>(e.mask)});
        const Writes applied = sim->write_log();
        const auto last = [this]<class E>(E) {
            const auto v = rec.integers<E>();
            return v.empty() ? 0LL : v.back();
        };
        std::printf("%s: confirmed %s| applied %s| successful %lld, errors %lld, cycles %lld\n", name,
                    dump(confirmed).c_str(), dump(applied).c_str(), last(ev::Successful{}), last(ev::Errors{}),
                    last(ev::Cycles{}));
        EXPECT_TRUE(is_subsequence(confirmed, applied))
            << "confirmed " << dump(confirmed) << "applied " << dump(applied);
        if (last(ev::Cycles{}) > 0) {
            EXPECT_TRUE(is_subsequence(cycle_of(1), applied)) << "a counted cycle whose relays the card never applied";
        }
    }
};

TEST_F(LateAckTest, LateAckOfTheSwitchOffDoesNotConfirmTheLostK1) {
    start_bus({1});
    // The initial switch-off is answered 0.95 s late, after its deadline; everything after it at once.
    sim->set_reply_delay(0.95);
    sim->set_on_request([this] { sim->set_reply_delay(0.0); });
    lose_k1(false);
    run_sequence(settings({{0, 1}}, false));
    expect_confirmed_only_what_was_applied("late switch-off ack");
    EXPECT_TRUE(k1_lost.load()) << "the fault never happened";
    EXPECT_EQ(rec.texts<ev::Fatal>(), std::vector<std::string>{});
    ASSERT_FALSE(rec.integers<ev::Successful>().empty());
    EXPECT_EQ(rec.integers<ev::Successful>().back(), 10);
    EXPECT_EQ(rec.integers<ev::Cycles>(), std::vector<long long>{1});
    // The switch-off's late ack and K1's lost request are the only failed attempts.
    EXPECT_EQ(rec.integers<ev::Errors>(), (std::vector<long long>{1, 2}));
    EXPECT_EQ(sim->card(1)->coils, 0);
}

TEST_F(LateAckTest, CardWhoseEveryReplyIsLateNeverGetsAWriteConfirmedThatItMissed) {
    start_bus({1});
    sim->set_reply_delay(0.9);  // every ack lands in the next request's wait
    lose_k1(true);
    run_sequence(settings({{0, 1}}, false));
    expect_confirmed_only_what_was_applied("every reply 0.9 s late");
}

// Unplugging the adapter mid-run ends the run as a port failure and frees the device name:
// the adapter plugged back under the same name works at the first start.
TEST_F(RtuJobsBusTest, UnpluggedAdapterEndsTheRunAndTheRepluggedOneWorksAtOnce) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-replug-" + std::to_string(::getpid()) + "-" + std::to_string(monotonic_s()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "ttyUSB-rs485").string();
    const auto point_link_at = [&](const std::string& target) {
        const auto tmp = dir / "next";
        std::filesystem::create_symlink(target, tmp);
        std::filesystem::rename(tmp, link);  // atomic: the name never dangles
    };
    start_bus({1, 2});
    point_link_at(sim->slave_path());
    SequenceSettings s{link, 9600, 0.01, true, true, {{0, 1}, {1, 2}}};
    run_sequence(s, [&] {
        ASSERT_TRUE(rec.wait_for(ev::Mask{1, 0x04}, 10.0));
        sim.reset();  // closes the pty master: the port the tool holds hangs up
    });
    const auto fatal = rec.texts<ev::Fatal>();
    for (const auto& t : fatal) std::printf("unplugged mid-run: %s\n", t.c_str());
    ASSERT_EQ(fatal.size(), 1U);
    EXPECT_EQ(fatal[0].rfind("Error del puerto " + link + ": ", 0), 0U) << fatal[0];
    EXPECT_NE(fatal[0].find("adaptador desconectado"), std::string::npos) << fatal[0];
    EXPECT_TRUE(finished_flag());
    {
        std::lock_guard lock(shared.serial_lock);
        EXPECT_EQ(shared.serial_port, nullptr) << "a vanished adapter is not kept as the shared port";
    }

    start_bus({1, 2});
    point_link_at(sim->slave_path());
    rec.reset();
    stop.clear();
    s.repeat = false;
    run_sequence(s);
    for (const auto& t : rec.texts<ev::Fatal>()) std::printf("re-plugged, first start: %s\n", t.c_str());
    EXPECT_TRUE(rec.of_kind<ev::Fatal>().empty());
    EXPECT_FALSE(finished_flag());
    ASSERT_FALSE(rec.texts<ev::Status>().empty());
    EXPECT_EQ(rec.texts<ev::Status>().front(), "Abriendo " + link + " a 9600 baudios, 8E1...");
    ASSERT_FALSE(rec.integers<ev::Successful>().empty());
    EXPECT_EQ(rec.integers<ev::Successful>().back(), 20);
    EXPECT_EQ(sim->write_log(), concat({{{1, 0}, {2, 0}}, cycle_of(1), cycle_of(2), {{1, 0}, {2, 0}}}));
    std::filesystem::remove_all(dir);
}

// A stop on a full bus: every card is still sent its switch-off, and the run is over within
// one reply deadline (plus the frames' wire time) of the stop, however many cards stay silent.
// Sanitizer builds run every exchange several times slower; the bound is the behaviour, so
// they get a margin rather than a different bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double TIMING_MARGIN = 2.5;
#else
constexpr double TIMING_MARGIN = 1.0;
#endif

struct StopCase {
    const char* name;
    bool cards_answer;
    double bound_s;
};

class StopOnFullBusTest : public RtuJobsBusTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopOnFullBusTest, EveryCardIsSentItsSwitchOffAndTheRunEndsInTime) {
    const StopCase c = GetParam();
    std::vector<int> ids(31);
    std::iota(ids.begin(), ids.end(), 1);
    start_bus(ids);
    sim->set_wire_time(true);
    // Cards that hear and apply every request but whose replies never come back.
    if (!c.cards_answer) sim->drop_next_replies(1 << 30);
    std::vector<CardConfig> cards;
    for (int id : ids) cards.push_back({id - 1, id});
    const SequenceSettings s = settings(cards, true, 0.02);

    auto thread = JobThread::start([this, s] { _sequence_worker(s, ctx); });
    // Silent cards: stop once the first write has timed out; answering ones: in the middle of card 3.
    const bool reached = c.cards_answer ? rec.wait_for(ev::Mask{2, 0x08}, 30.0) : rec.wait_for_kind<ev::Errors>(30.0);
    const std::size_t applied_before = sim->write_log().size();
    const double stop_at = monotonic_s();
    stop.set();
    ASSERT_TRUE(thread->wait_for(60.0));
    const double stop_to_idle = monotonic_s() - stop_at;
    ASSERT_TRUE(reached);
    std::printf("%s: stop -> job finished on 31 cards at 9600: %.3f s\n", c.name, stop_to_idle);
    RecordProperty("stop_to_idle_ms", static_cast<int>(stop_to_idle * 1e3));
    EXPECT_LT(stop_to_idle, c.bound_s * TIMING_MARGIN);
    ASSERT_TRUE(rec.wait_for_kind<ev::SequenceFinished>(1.0));

    // The last frames may still be on the wire when the job, no longer waiting for their
    // acks, has ended: give the cards the time to hear them.
    const auto off_after_stop = [&](int id) {
        const Writes applied = sim->write_log();
        return std::any_of(applied.begin() + static_cast<std::ptrdiff_t>(applied_before), applied.end(),
                           [id](const RtuAppliedWrite& w) { return w.slave_id == id && w.mask == 0; });
    };
    sim->wait_for([&] { return std::all_of(ids.begin(), ids.end(), off_after_stop); }, std::chrono::seconds(2));
    for (int id : ids) {
        EXPECT_TRUE(off_after_stop(id)) << "card " << id << " was not sent its switch-off";
        EXPECT_EQ(sim->card(id)->coils, 0) << "card " << id;
    }
    if (!c.cards_answer) {
        // Counters count confirmed writes only; each unconfirmed final switch-off is logged.
        EXPECT_TRUE(rec.of_kind<ev::Successful>().empty());
        const auto logs = rec.texts<ev::Log>();
        const auto unconfirmed = std::count_if(logs.begin(), logs.end(), [](const std::string& t) {
            return t.rfind("No se confirmo apagado final del ID ", 0) == 0;
        });
        EXPECT_EQ(unconfirmed, 31);
    }
}

// 31 frames of 10 + 8 characters with their 3.5-character gaps take about 0.9 s at 9600 baud.
INSTANTIATE_TEST_SUITE_P(RtuJobsBus, StopOnFullBusTest,
                         ::testing::Values(StopCase{"silent_cards", false, 2.0},
                                           StopCase{"answering_cards", true, RESPONSE_TIMEOUT_S + 1.0}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(RtuJobsBusTest, ManualWriteIsAppliedOnceOrReportsTheCardsRefusal) {
    start_bus({4, 5});
    sim->set_exception(5, 0x04);
    run_job([this] { _manual_worker(sim->slave_path(), 9600, 1, 4, 0x05, ctx); }, EventKind::manual_finished);
    EXPECT_EQ(rec.of_kind<ev::ManualSuccess>().at(0), (ev::ManualSuccess{1, 4, 0x05}));
    rec.reset();
    run_job([this] { _manual_worker(sim->slave_path(), 9600, 2, 5, 0x01, ctx); }, EventKind::manual_finished);
    EXPECT_EQ(rec.texts<ev::ManualError>(), std::vector<std::string>{"Tarjeta 3, ID 5: Excepcion Modbus 0x04"});
    EXPECT_EQ(sim->write_log(), (Writes{{4, 0x05}}));
}

TEST_F(RtuJobsBusTest, BaudChangeMovesThreeCardsWhichThenAnswerOnlyAtTheNewRate) {
    start_bus({1, 2, 3});
    run_job(
        [this] {
            _baud_change_worker(sim->slave_path(), 9600, 19200, {{0, 1}, {1, 2}, {2, 3}}, ctx);
        },
        EventKind::baud_change_finished);
    EXPECT_TRUE(rec.of_kind<ev::BaudChangeError>().empty()) << rec.texts<ev::BaudChangeError>().front();
    EXPECT_EQ(rec.of_kind<ev::BaudChangeSuccess>().at(0), (ev::BaudChangeSuccess{19200, {1, 2, 3}}));
    EXPECT_EQ(sim->bus_baud(), 19200);

    std::lock_guard lock(shared.serial_lock);
    SerialPort& port = *shared.serial_port;
    EXPECT_EQ(port.baudrate(), 19200);
    for (int id : {1, 2, 3}) EXPECT_EQ(read_holding_register(port, id, BAUD_RATE_REGISTER), 4);
    set_serial_baud(port, 9600);
    for (int id : {1, 2, 3}) EXPECT_THROW(read_holding_register(port, id, BAUD_RATE_REGISTER), TimeoutError);
}

TEST_F(RtuJobsBusTest, BaudChangeWithEqualRatesReadsEachCardTwiceAndSendsNothing) {
    start_bus({1, 2, 3});
    run_job(
        [this] {
            _baud_change_worker(sim->slave_path(), 9600, 9600, {{0, 1}, {1, 2}, {2, 3}}, ctx);
        },
        EventKind::baud_change_finished);
    EXPECT_EQ(rec.of_kind<ev::BaudChangeSuccess>().at(0), (ev::BaudChangeSuccess{9600, {1, 2, 3}}));
    for (int id : {1, 2, 3}) EXPECT_EQ(sim->card(id)->reads, 2U);
    EXPECT_EQ(sim->stats().frames, 6U) << "six reads, no broadcast";
    EXPECT_TRUE(rec.of_kind<ev::BaudActive>().empty());
}

TEST_F(RtuJobsBusTest, BaudChangeNamesEveryCardThatFailsTheVerification) {
    start_bus({1, 2, 3});
    // After the broadcast card 1 refuses every read and card 3 is gone.
    sim->set_on_request([this] {
        if (sim->bus_baud() == 19200) {
            sim->set_exception(1, 0x04);
            sim->set_silent(3, true);
        }
    });
    run_job(
        [this] {
            _baud_change_worker(sim->slave_path(), 9600, 19200, {{0, 1}, {1, 2}, {2, 3}}, ctx);
        },
        EventKind::baud_change_finished);
    EXPECT_EQ(
        rec.texts<ev::BaudChangeError>(),
        std::vector<std::string>{"El cambio a 19200 fue enviado, pero no pudo confirmarse en todas las tarjetas: "
                                 "ID 1 no pudo verificarse: ID 1: excepcion Modbus 0x04; ID 3 no pudo "
                                 "verificarse: Timeout sin respuesta FC03 valida del ID 3. Bytes recibidos: ninguno"});
    EXPECT_EQ(rec.integers<ev::BaudActive>(), std::vector<long long>{19200});
}

}  // namespace
}  // namespace velmora
