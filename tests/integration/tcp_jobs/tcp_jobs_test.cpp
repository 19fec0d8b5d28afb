#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cardsim/tcp_card_sim.hpp"
#include "common/job_thread.hpp"
#include "common/timing.hpp"
#include "jobs/tcp_jobs.hpp"
#include "support/event_recorder.hpp"
#include "unit/tcp/scripted_server.hpp"

namespace velmora {
namespace {

using test::Bytes;
using test::EventRecorder;
using test::ScriptedReply;
using test::ScriptedServer;

const char* const HEALTH_OK_UNIT_1 = "Controlador de salidas OK \u00B7 Unit ID 1 \u00B7 puerto reportado ";

// One virtual card on loopback, the queue and stop signal the window would own, and the job
// running on a JobThread as the window starts it. The job refers to the queue and the stop
// signal, so the rig never goes away before the job has ended, whatever a test asserted.
struct Rig {
    Rig() = default;
    ~Rig() {
        stop.set();
        if (thread && !thread->wait_for(30.0)) {
            ADD_FAILURE() << "the job did not end";
            std::abort();
        }
        // A failed run is explained by what the job said: every status, attempt and error line.
        if (::testing::Test::HasFailure()) {
            std::string said;
            const auto add = [&]<class E>(E) {
                for (const auto& text : log.texts<E>()) said += "\n  " + std::string(E::name) + ": " + text;
            };
            add(ev::TcpStatus{});
            add(ev::TcpLog{});
            add(ev::TcpFatal{});
            ADD_FAILURE() << "the job posted:" << said;
        }
    }

    TcpConnectionSettings connection(double timeout_s = 2.0) const { return {card.host(), card.port(), 1, timeout_s}; }
    std::string connecting() const { return "Conectando a " + card.host() + ":" + std::to_string(card.port()) + "..."; }
    std::string health_ok() const { return HEALTH_OK_UNIT_1 + std::to_string(card.port()); }

    void start_sequence(TcpSequenceSettings settings) {
        thread = JobThread::start([this, settings] { _tcp_sequence_worker(settings, ctx); });
    }
    void start_manual(TcpConnectionSettings settings, std::string action, std::optional<int> bit = std::nullopt) {
        thread = JobThread::start([this, settings, action, bit] { _tcp_manual_worker(settings, action, bit, ctx); });
    }
    void start_manual(std::string action, std::optional<int> bit = std::nullopt) {
        start_manual(connection(), std::move(action), bit);
    }

    // Waits for the finished event and for the thread; the finished event must be the last
    // thing the job posted. Returns it.
    std::optional<Event> finished(EventKind kind) {
        auto at = log.wait_for_match([&](const Event& e) { return e.kind() == kind; });
        EXPECT_TRUE(at.has_value()) << event_kind_name(kind) << " never came";
        EXPECT_TRUE(thread->wait_for(10.0));
        const auto& all = log.events();
        EXPECT_EQ(at, all.size() - 1) << event_kind_name(kind) << " is not the last event";
        if (all.empty()) return std::nullopt;
        return all.back();
    }

    TcpCardSim card{1};
    EventQueue events;
    ManualResetEvent stop;
    TcpJobContext ctx{events, stop};
    EventRecorder log{events};
    std::shared_ptr<JobThread> thread;
};

std::vector<std::uint8_t> masks(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// A loopback port where nothing listens any more.
int closed_port() {
    TcpCardSim gone{1};
    return gone.port();
}

TEST(TcpSequenceJob, SingleCycleOnAHealthyCardConfirmsEveryWriteAndSwitchesOffAsAsked) {
    struct Row {
        bool turn_off_on_stop;
        std::vector<std::uint8_t> written;
    };
    for (const Row& row : {Row{true, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x00}},
                           Row{false, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00}}}) {
        SCOPED_TRACE(row.turn_off_on_stop ? "final switch-off set" : "final switch-off clear");
        Rig rig;
        rig.card.set_write_log(true);
        rig.start_sequence({rig.connection(), 0.0, false, row.turn_off_on_stop});
        EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});

        std::vector<long long> counts;
        std::vector<long long> shown;
        for (std::size_t i = 0; i < row.written.size(); ++i) {
            counts.push_back(static_cast<long long>(i) + 1);
            shown.push_back(row.written[i]);
        }
        EXPECT_EQ(rig.log.integers<ev::TcpSuccessful>(), counts);
        EXPECT_EQ(rig.log.integers<ev::TcpMask>(), shown);
        EXPECT_EQ(rig.log.integers<ev::TcpCycles>(), std::vector<long long>{1});
        EXPECT_TRUE(rig.log.of_kind<ev::TcpErrors>().empty());
        EXPECT_TRUE(rig.log.of_kind<ev::TcpFatal>().empty());
        // Ground truth: the card applied exactly the confirmed writes, in order, on one connection.
        EXPECT_EQ(rig.card.write_log(), row.written);
        EXPECT_EQ(rig.card.state().writes, row.written.size());
        EXPECT_EQ(rig.card.state().coils, 0x00);
        EXPECT_EQ(rig.card.state().connections, 1u);

        const auto relays = rig.log.of_kind<ev::TcpRelay>();
        ASSERT_EQ(relays.size(), 8u);
        for (int bit = 0; bit < 8; ++bit) {
            EXPECT_EQ(relays[bit], (ev::TcpRelay{bit, bit + 1, 8}));
        }
        EXPECT_EQ(rig.log.texts<ev::TcpHealth>(), std::vector<std::string>{rig.health_ok()});
        EXPECT_EQ(rig.log.texts<ev::TcpStatus>(),
                  (std::vector<std::string>{rig.connecting(), "Conexion y hardware de salidas OK"}));
    }
}

TEST(TcpSequenceJob, StopInThePauseAfterK3SkipsTheCycleSwitchOffAndLeavesK3UnlessFinalSwitchOffIsSet) {
    for (bool turn_off : {true, false}) {
        SCOPED_TRACE(turn_off ? "final switch-off set" : "final switch-off clear");
        Rig rig;
        rig.card.set_write_log(true);
        // The pause is long beside a loopback write, so the stop lands inside the pause after K3.
        const double pause_s = 2.0;
        rig.start_sequence({rig.connection(), pause_s, true, turn_off});
        // K3's mask is posted once its read-back has confirmed it, just before its pause.
        ASSERT_TRUE(rig.log.wait_for_match([](const Event& e) { return e == ev::TcpMask{0x04}; }, 30.0));
        const double stopped_at = monotonic_s();
        rig.stop.set();
        EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});
        // A pause slept out would end the run only after the rest of its 2 s.
        EXPECT_LT(monotonic_s() - stopped_at, pause_s / 2);

        EXPECT_TRUE(rig.log.of_kind<ev::TcpCycles>().empty());
        EXPECT_EQ(rig.log.of_kind<ev::TcpRelay>().size(), 3u);
        if (turn_off) {
            EXPECT_EQ(rig.card.write_log(), masks({0x00, 0x01, 0x02, 0x04, 0x00}));
            EXPECT_EQ(rig.log.integers<ev::TcpMask>().back(), 0x00);
            EXPECT_EQ(rig.card.state().coils, 0x00);
        } else {
            EXPECT_EQ(rig.card.write_log(), masks({0x00, 0x01, 0x02, 0x04}));
            EXPECT_EQ(rig.log.integers<ev::TcpMask>().back(), 0x04);
            EXPECT_EQ(rig.card.state().coils, 0x04);
        }
    }
}

TEST(TcpSequenceJob, FailedHealthCheckEndsTheRunBeforeAnyCoilIsTouched) {
    struct Row {
        const char* name;
        std::function<void(TcpCardSim&)> fault;
        std::string fatal;
    };
    const std::vector<Row> rows = {
        {"card reports another unit id", [](TcpCardSim& c) { c.set_reported_unit(2); },
         "Error Modbus TCP: El equipo reporto Unit ID 2; se esperaba 1"},
        {"output driver fault", [](TcpCardSim& c) { c.set_driver_fault(true); },
         "Error Modbus TCP: El controlador de salidas reporta una falla"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        row.fault(rig.card);
        rig.start_sequence({rig.connection(), 0.0, true, true});
        EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{true});
        EXPECT_EQ(rig.log.texts<ev::TcpFatal>(), std::vector<std::string>{row.fatal});
        EXPECT_TRUE(rig.log.of_kind<ev::TcpHealth>().empty());
        EXPECT_EQ(rig.card.state().writes, 0u);
        EXPECT_EQ(rig.card.state().reads, 0u);
    }
}

TEST(TcpSequenceJob, RefusedConnectionIsFatalAtOnceWithoutRetries) {
    Rig rig;
    const int port = closed_port();
    rig.start_sequence({{"127.0.0.1", port, 1, 2.0}, 0.0, true, true});
    EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{true});
    EXPECT_EQ(rig.log.texts<ev::TcpStatus>(),
              std::vector<std::string>{"Conectando a 127.0.0.1:" + std::to_string(port) + "..."});
    const auto fatal = rig.log.texts<ev::TcpFatal>();
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].rfind("Error Modbus TCP: ", 0), 0u) << fatal[0];
    EXPECT_GT(fatal[0].size(), std::string("Error Modbus TCP: ").size());
    EXPECT_EQ(rig.log.events().size(), 3u);  // status, fatal, finished: no attempt, no error count
}

TEST(TcpSequenceJob, ReadBackThatDiffersOnceIsRetriedOnANewConnectionAndConfirmed) {
    Rig rig;
    rig.card.set_write_log(true);
    // Requests 1 to 3 are the health check and the initial switch-off with its read-back; the
    // read-back of K1 (request 5) is the one that differs. The hook runs on the card's thread.
    int handled = 0;
    rig.card.set_on_request([&rig, &handled] {
        if (++handled == 3) rig.card.set_readback_xor(0x02, 1);
    });
    rig.start_sequence({rig.connection(), 0.0, false, true});
    EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});
    rig.card.set_on_request(nullptr);

    EXPECT_EQ(rig.log.integers<ev::TcpErrors>(), std::vector<long long>{1});
    EXPECT_EQ(rig.log.integers<ev::TcpSuccessful>().back(), 11);
    EXPECT_EQ(rig.log.texts<ev::TcpLog>(),
              (std::vector<std::string>{"K1/bit 0, intento 1/3: Lectura 0x03; se esperaba 0x01",
                                        "K1/bit 0, confirmado en intento 2."}));
    // The card saw K1 written twice: once unconfirmed, once confirmed on the second connection.
    EXPECT_EQ(rig.card.write_log(), masks({0x00, 0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x00}));
    EXPECT_EQ(rig.card.state().connections, 2u);
    EXPECT_EQ(rig.log.texts<ev::TcpStatus>(),
              (std::vector<std::string>{rig.connecting(), "Conexion y hardware de salidas OK", rig.connecting()}));
}

TEST(TcpSequenceJob, CardDroppingTheConnectionNeverLosesAWriteFromTheCounts) {
    Rig rig;
    rig.card.set_write_log(true);
    rig.card.set_drop_every(5);
    rig.start_sequence({rig.connection(), 0.0, true, true});
    ASSERT_TRUE(rig.log.wait_for_match([](const Event& e) { return e == ev::TcpCycles{3}; }, 60.0));
    rig.stop.set();
    EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});

    const auto successful = rig.log.integers<ev::TcpSuccessful>();
    const auto errors = rig.log.integers<ev::TcpErrors>();
    ASSERT_FALSE(successful.empty());
    ASSERT_FALSE(errors.empty());
    const auto state = rig.card.state();
    // Every attempt sends exactly one write, and the card applies each write it receives before
    // it drops the line: each applied write is either confirmed or counted as an error.
    EXPECT_EQ(state.writes, static_cast<std::uint64_t>(successful.back() + errors.back()));
    // Each failed attempt has its line, naming the dropped connection; the write after it is
    // confirmed at its second attempt, since the card drops only every fifth request.
    std::size_t attempt_lines = 0;
    std::size_t confirmed_lines = 0;
    for (const auto& line : rig.log.texts<ev::TcpLog>()) {
        if (line.find(", intento ") != std::string::npos) {
            ++attempt_lines;
            EXPECT_NE(line.find("/3: El equipo cerro la conexion"), std::string::npos) << line;
        } else if (line.find(", confirmado en intento 2.") != std::string::npos) {
            ++confirmed_lines;
        } else {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(attempt_lines, static_cast<std::size_t>(errors.back()));
    // A relay whose retry wait the stop cut short is given up without a confirmation line.
    EXPECT_LE(confirmed_lines, attempt_lines);
    EXPECT_GE(confirmed_lines + 1, attempt_lines);
    EXPECT_TRUE(rig.log.of_kind<ev::TcpFatal>().empty());
    EXPECT_EQ(state.coils, 0x00);
    EXPECT_EQ(rig.log.integers<ev::TcpMask>().back(), 0x00);
    // Every failed attempt drops its connection and the next one connects anew.
    EXPECT_EQ(state.connections, static_cast<std::uint64_t>(1 + errors.back()));
}

// A reply of unit 1 with the given transaction id and PDU.
Bytes mbap_reply(std::uint16_t id, const Bytes& pdu) {
    Bytes out{static_cast<std::uint8_t>(id >> 8),
              static_cast<std::uint8_t>(id & 0xFF),
              0x00,
              0x00,
              0x00,
              static_cast<std::uint8_t>(pdu.size() + 1),
              0x01};
    for (std::uint8_t byte : pdu) out.push_back(byte);
    return out;
}

const Bytes HEALTHY_REGISTERS{0x03, 0x06, 0x00, 0x01, 0x01, 0xF6, 0x00, 0x01};  // unit 1, port 502, OK
const Bytes WRITE_ACK{0x0F, 0x00, 0x00, 0x00, 0x08};
Bytes coils(std::uint8_t mask) { return {0x01, 0x01, mask}; }

// A reply that announces 254 bytes and then hands them out one per segment, the segment gap
// of the server apart; it answers whatever transaction id the request carries.
ScriptedReply dribbled_reply() {
    ScriptedReply reply{{test::hex_bytes("00 00 00 00 00 FE 01 0F")}, false, true};
    for (int i = 0; i < 253; ++i) reply.segments.push_back({0x00});
    return reply;
}

// A card that dribbles its reply to the first relay write: after a stop the write ends by its
// own time-out, and the final switch-off (its reconnect and attempts) by one time-out after
// the stop. The window's close request sets the same stop signal.
TEST(TcpSequenceJob, StopWhileTheCardDribblesItsReplyIsIdleWithinOneTimeOut) {
    const double timeout_s = 0.5;
    std::vector<ScriptedReply> script = {
        {{mbap_reply(1, HEALTHY_REGISTERS)}}, {{mbap_reply(2, WRITE_ACK)}}, {{mbap_reply(3, coils(0x00))}}};
    for (int i = 0; i < 4; ++i) script.push_back(dribbled_reply());
    ScriptedServer server(std::move(script), std::chrono::milliseconds(400));
    Rig rig;
    rig.start_sequence({{"127.0.0.1", server.port(), 1, timeout_s}, 0.0, true, true});
    // Request 4 is the write of K1, whose reply is now dribbling in.
    ASSERT_TRUE(server.wait_for_requests(4, std::chrono::seconds(20)));
    const double stopped_at = monotonic_s();
    rig.stop.set();
    ASSERT_TRUE(rig.log.wait_for_kind<ev::TcpSequenceFinished>(30.0));
    const double idle_after = monotonic_s() - stopped_at;
    std::printf("[ figure ] stop to tcp_sequence_finished against a dribbling card: %.3f s at a %.1f s time-out\n",
                idle_after, timeout_s);
    EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});
    EXPECT_LE(idle_after, timeout_s + 0.5);

    const auto lines = rig.log.texts<ev::TcpLog>();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "K1/bit 0, intento 1/3: Tiempo de espera agotado");
    EXPECT_EQ(lines.back(), "No se pudo confirmar el apagado final.");
    EXPECT_TRUE(rig.log.of_kind<ev::TcpFatal>().empty());
}

// A gateway that sends every reply twice: each copy is dropped, and a single cycle makes its
// eleven confirmed writes on one connection without a single failed attempt.
TEST(TcpSequenceJob, DuplicatedRepliesAreDroppedAndTheRunCompletes) {
    const std::vector<std::uint8_t> written = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x00};
    std::uint16_t id = 0;
    auto twice = [&id](const Bytes& pdu) {
        const Bytes reply = mbap_reply(++id, pdu);
        return ScriptedReply{{reply, reply}};
    };
    std::vector<ScriptedReply> script = {twice(HEALTHY_REGISTERS)};
    for (std::uint8_t mask : written) {
        script.push_back(twice(WRITE_ACK));
        script.push_back(twice(coils(mask)));
    }
    ScriptedServer server(std::move(script));
    Rig rig;
    rig.start_sequence({{"127.0.0.1", server.port(), 1, 2.0}, 0.0, false, true});
    EXPECT_EQ(rig.finished(EventKind::tcp_sequence_finished), ev::TcpSequenceFinished{false});

    std::vector<long long> counts;
    for (std::size_t i = 1; i <= written.size(); ++i) counts.push_back(static_cast<long long>(i));
    EXPECT_EQ(rig.log.integers<ev::TcpSuccessful>(), counts);
    EXPECT_EQ(rig.log.integers<ev::TcpMask>(), std::vector<long long>(written.begin(), written.end()));
    EXPECT_EQ(rig.log.integers<ev::TcpCycles>(), std::vector<long long>{1});
    EXPECT_TRUE(rig.log.of_kind<ev::TcpErrors>().empty());
    EXPECT_TRUE(rig.log.texts<ev::TcpLog>().empty());
    EXPECT_EQ(server.connections_accepted(), 1u);
    // The masks the card was asked to write: coil byte of every FC15 request.
    std::vector<std::uint8_t> requested;
    for (const Bytes& request : server.requests()) {
        if (request.size() == 14 && request[7] == 0x0F) requested.push_back(request[13]);
    }
    EXPECT_EQ(requested, written);
}

// Whether the tool's side of a connection to `port` on loopback is still established, from
// the kernel's table of TCP sockets (state 01 is ESTABLISHED).
bool client_connection_established(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (remote.size() >= 5 && remote.compare(remote.size() - 5, 5, port_hex) == 0 && state == "01") return true;
    }
    return false;
}

TEST(TcpManualJob, CommandsActOnTheCardsOwnMaskAndConfirmByReadingBack) {
    struct Row {
        const char* action;
        std::optional<int> bit;
        std::uint8_t coils_before;
        std::vector<std::uint8_t> written;
        int mask;
        const char* description;
    };
    const std::vector<Row> rows = {
        {"toggle", 2, 0x05, {0x01}, 0x01, "K3 conmutado"},
        {"toggle", 0, 0x00, {0x01}, 0x01, "K1 conmutado"},
        {"read", std::nullopt, 0xA5, {}, 0xA5, "Estado leido"},
        {"off", std::nullopt, 0xFF, {0x00}, 0x00, "Todos los relevadores apagados"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        Rig rig;
        rig.card.set_coils(row.coils_before);
        rig.card.set_write_log(true);
        ASSERT_TRUE(client_connection_established(rig.card.port()) == false);
        rig.start_manual(row.action, row.bit);
        ASSERT_TRUE(rig.log.wait_for_kind<ev::TcpManualSuccess>());
        // The result reaches the window only once the command's own connection is gone.
        EXPECT_FALSE(client_connection_established(rig.card.port()));
        EXPECT_EQ(rig.finished(EventKind::tcp_manual_finished), ev::TcpManualFinished{});

        ASSERT_EQ(rig.log.events().size(), 2u);
        EXPECT_EQ(rig.log.events()[0], Event(ev::TcpManualSuccess{row.mask, rig.health_ok(), row.description}));
        EXPECT_EQ(rig.card.write_log(), row.written);
        EXPECT_EQ(rig.card.state().coils, row.mask);
        EXPECT_EQ(rig.card.state().connections, 1u);
    }
}

TEST(TcpManualJob, FailuresReportTheReasonAndTouchNoCoilTheyShouldNot) {
    struct Row {
        const char* name;
        const char* action;
        std::optional<int> bit;
        std::function<void(TcpCardSim&)> fault;
        std::string error;
        std::uint64_t coil_reads;
        std::vector<std::uint8_t> written;
    };
    const std::vector<Row> rows = {
        {"another unit id",
         "toggle",
         0,
         [](TcpCardSim& c) { c.set_reported_unit(7); },
         "Error Modbus TCP: El equipo reporto Unit ID 7; se esperaba 1",
         0,
         {}},
        {"output driver fault",
         "off",
         std::nullopt,
         [](TcpCardSim& c) { c.set_driver_fault(true); },
         "Error Modbus TCP: El controlador de salidas reporta una falla",
         0,
         {}},
        // The coils read 0xFF ^ 0x10 = 0xEF before the write and 0x00 ^ 0x10 after it.
        {"read-back differs",
         "off",
         std::nullopt,
         [](TcpCardSim& c) { c.set_readback_xor(0x10); },
         "Error Modbus TCP: Lectura 0x10; se esperaba 0x00",
         2,
         {0x00}},
        {"relay number out of range",
         "toggle",
         8,
         [](TcpCardSim&) {},
         "Error Modbus TCP: Numero de relevador invalido",
         1,
         {}},
        {"relay number missing",
         "toggle",
         std::nullopt,
         [](TcpCardSim&) {},
         "Error Modbus TCP: Numero de relevador invalido",
         1,
         {}},
        {"unknown action",
         "blink",
         std::nullopt,
         [](TcpCardSim&) {},
         "Error Modbus TCP: Accion TCP desconocida",
         1,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.card.set_coils(0xFF);
        rig.card.set_write_log(true);
        row.fault(rig.card);
        rig.start_manual(row.action, row.bit);
        rig.finished(EventKind::tcp_manual_finished);
        EXPECT_EQ(rig.log.events(), (std::vector<Event>{ev::TcpManualError{row.error}, ev::TcpManualFinished{}}));
        EXPECT_EQ(rig.card.state().reads, row.coil_reads);
        EXPECT_EQ(rig.card.write_log(), row.written);
    }
}

// A card that answers every request just inside the time-out: a command cannot be stopped,
// but the window's close request (which sets the stop signal) ends it within one time-out.
// A stop left set by an earlier run does not count.
TEST(TcpManualJob, CloseRequestBoundsACommandToOneTimeOut) {
    const double timeout_s = 0.5;
    const auto gap = std::chrono::milliseconds(300);
    for (bool stop_before_start : {true, false}) {
        SCOPED_TRACE(stop_before_start ? "stop left over from an earlier run" : "close request during the command");
        auto slow = [](std::uint16_t id, const Bytes& pdu) { return ScriptedReply{{{}, mbap_reply(id, pdu)}}; };
        ScriptedServer server(
            {slow(1, HEALTHY_REGISTERS), slow(2, coils(0xFF)), slow(3, WRITE_ACK), slow(4, coils(0x00))}, gap);
        Rig rig;
        if (stop_before_start) rig.stop.set();
        rig.start_manual({"127.0.0.1", server.port(), 1, timeout_s}, "off");
        if (stop_before_start) {
            rig.finished(EventKind::tcp_manual_finished);
            EXPECT_EQ(
                rig.log.events().front(),
                (ev::TcpManualSuccess{0x00, "Controlador de salidas OK \u00B7 Unit ID 1 \u00B7 puerto reportado 502",
                                      "Todos los relevadores apagados"}));
            continue;
        }
        ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(20)));
        const double closed_at = monotonic_s();
        rig.stop.set();
        ASSERT_TRUE(rig.log.wait_for_kind<ev::TcpManualFinished>(30.0));
        const double idle_after = monotonic_s() - closed_at;
        std::printf(
            "[ figure ] close request to tcp_manual_finished against a slow card: %.3f s at a %.1f s time-out\n",
            idle_after, timeout_s);
        EXPECT_LE(idle_after, timeout_s + 0.5);
        EXPECT_EQ(rig.log.events().front(), ev::TcpManualError{"Error Modbus TCP: Tiempo de espera agotado"});
    }
}

TEST(TcpManualJob, RefusedConnectionGivesOneErrorAfterASingleTry) {
    Rig rig;
    rig.start_manual({"127.0.0.1", closed_port(), 1, 2.0}, "read");
    rig.finished(EventKind::tcp_manual_finished);
    const auto& all = rig.log.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind(), EventKind::tcp_manual_error);
    EXPECT_EQ(all[0].as<ev::TcpManualError>().text.rfind("Error Modbus TCP: ", 0), 0u);
}

}  // namespace
}  // namespace velmora
