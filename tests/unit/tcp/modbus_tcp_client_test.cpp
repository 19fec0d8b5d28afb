/*
 * Drives the Modbus TCP client against a ScriptedServer on loopback, which plays back scripted
 * replies and records every request it receives. A reply can be sent whole or split into segments
 * with a delay between them, and may end with the server closing the connection. Each test points
 * a client with unit id 1 at the server's port, connects, calls the relay-mask and register
 * operations, and compares results, request bytes and error texts. failure_of turns a thrown
 * ModbusTcpError or OsError into a kind-and-message pair for table rows. Some tests set
 * transaction_id directly to reach the wrap, and watch connection lifetime through
 * connections_accepted and wait_for_connections_ended.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "tcp/modbus_tcp_client.hpp"
#include "unit/tcp/scripted_server.hpp"

using namespace velmora;
using velmora::test::Bytes;
using velmora::test::hex_bytes;
using velmora::test::ScriptedReply;
using velmora::test::ScriptedServer;

namespace {

// Far longer than any loopback reply: a client that waits where it should not fails with a
// time-out OsError instead of the expected ModbusTcpError.
constexpr double LONG_TIMEOUT_S = 5.0;
// Bound on waiting for the server to see connections end, so a client that never closes fails an
// assertion instead of hanging the run.
constexpr auto SERVER_DEADLINE = std::chrono::seconds(10);

// One segment holding the whole reply; close_after has the server close the connection once it is
// sent.
ScriptedReply whole(std::string_view reply, bool close_after = false) { return {{hex_bytes(reply)}, close_after}; }

// One segment per byte, so the client must assemble both the MBAP header and the PDU across many
// receives.
ScriptedReply byte_by_byte(std::string_view reply) {
    ScriptedReply out;
    for (std::uint8_t byte : hex_bytes(reply)) out.segments.push_back({byte});
    return out;
}

// The transaction id is the first two header bytes, big-endian: "FF FF" gives 65535.
std::uint16_t transaction_of(const Bytes& frame) { return static_cast<std::uint16_t>((frame[0] << 8) | frame[1]); }

struct Failure {
    std::string kind;
    std::string message;
};

// Runs `operation` and reports how it failed, or nothing when it succeeded.
std::optional<Failure> failure_of(const std::function<void()>& operation) {
    // Only these two error types are caught; anything else escapes and fails the test.
    try {
        operation();
    } catch (const ModbusTcpError& exc) {
        return Failure{"ModbusTcpError", exc.what()};
    } catch (const OsError& exc) {
        return Failure{"OsError", exc.what()};
    }
    return std::nullopt;
}

using Operation = std::function<void(ModbusTcpClient&)>;
// Operations shared by table rows. verify_05 expects the card to report mask 0x05.
const Operation read_coils = [](ModbusTcpClient& c) { c.read_relay_mask(); };
const Operation write_coils_05 = [](ModbusTcpClient& c) { c.write_relay_mask(0x05); };
const Operation read_registers_1_3 = [](ModbusTcpClient& c) { c.read_holding_registers(1, 3); };
const Operation verify_05 = [](ModbusTcpClient& c) { c.verify_relay_mask(0x05); };

}  // namespace

// The worked exchanges of the protocol, unit id 1, transactions 1 to 3 on one connection;
// the replies come whole, then one byte per TCP segment.
TEST(ModbusTcpClient, WorkedExchangesMatchByteForByte) {
    struct Row {
        const char* name;
        const char* request;
        const char* reply;
    };
    // Request 1 decodes as transaction 1, protocol 0, length 6 (unit id plus PDU), unit 1, then
    // FC01 reading 8 coils from address 0. Its reply carries byte count 1 and coil byte 05, that
    // is K1 and K3 on. The register reply "00 01 01 F6 00 01" decodes as 1, 0x01F6 = 502, 1.
    const Row rows[] = {
        {"read coils, K1 and K3 on", "00 01 00 00 00 06 01 01 00 00 00 08", "00 01 00 00 00 04 01 01 01 05"},
        {"write coils 0x05", "00 02 00 00 00 08 01 0F 00 00 00 08 01 05", "00 02 00 00 00 06 01 0F 00 00 00 08"},
        {"read holding registers 1..3", "00 03 00 00 00 06 01 03 00 01 00 03",
         "00 03 00 00 00 09 01 03 06 00 01 01 F6 00 01"},
    };
    for (bool one_byte_segments : {false, true}) {
        SCOPED_TRACE(one_byte_segments ? "one-byte segments" : "whole replies");
        std::vector<ScriptedReply> script;
        for (const Row& row : rows) script.push_back(one_byte_segments ? byte_by_byte(row.reply) : whole(row.reply));
        // Byte-by-byte replies get a 1 ms pause between segments, so they really arrive in
        // separate receives.
        ScriptedServer server(std::move(script), std::chrono::milliseconds(one_byte_segments ? 1 : 0));
        ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
        client.connect();

        EXPECT_EQ(client.read_relay_mask(), 0x05);
        client.write_relay_mask(0x05);
        EXPECT_EQ(client.read_holding_registers(1, 3), (std::vector<std::uint16_t>{1, 502, 1}));

        // Only the requests are compared byte for byte here; the replies are checked through the
        // values returned above.
        const std::vector<Bytes> requests = server.requests();
        ASSERT_EQ(requests.size(), std::size(rows));
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            EXPECT_EQ(byte_dump(requests[i]), rows[i].request) << rows[i].name;
        }
    }
}

// Writing 0x1FF sends only the low byte FF. Verifying 0x105 compares against 0x05 and returns the
// mask that was read.
TEST(ModbusTcpClient, MaskIsCutToEightBitsOnWriteAndVerify) {
    ScriptedServer server({whole("00 01 00 00 00 06 01 0F 00 00 00 08"), whole("00 02 00 00 00 04 01 01 01 05")});
    ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
    client.connect();
    client.write_relay_mask(0x1FF);
    EXPECT_EQ(client.verify_relay_mask(0x105), 0x05);
    const std::vector<Bytes> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(byte_dump(requests[0]), "00 01 00 00 00 08 01 0F 00 00 00 08 01 FF");
}

// Each reply answers transaction 1 of a new client with unit id 1. Replies that stop short
// leave the connection open: the client must decide from what it has, without waiting.
TEST(ModbusTcpClient, BadRepliesFailWithTheirOwnText) {
    struct Row {
        const char* name;
        Operation operation;
        ScriptedReply reply;
        const char* message;
    };
    // Length 1 leaves no room for a function code, and 255 is above the 254-byte limit, so both
    // are rejected from the header alone. The transaction id is checked before the unit id. An
    // exception reply of length 2 has no code byte, and its message shows -1. Register replies
    // must agree on byte count, PDU length and the 3 registers asked for.
    const Row rows[] = {
        {"other transaction id, wrong unit id too", read_coils, whole("00 02 00 00 00 04 02 01 01 05"),
         "Transaction ID inesperado"},
        {"header length 1, nothing after it", read_coils, whole("00 01 00 00 00 01 01"), "Encabezado MBAP invalido"},
        {"header length 255, nothing after it", read_coils, whole("00 01 00 00 00 FF 01"), "Encabezado MBAP invalido"},
        {"protocol id 1", read_coils, whole("00 01 00 01 00 04 01 01 01 05"), "Encabezado MBAP invalido"},
        {"other unit id", read_coils, whole("00 01 00 00 00 04 02 01 01 05"), "Encabezado MBAP invalido"},
        {"exception code 2", read_coils, whole("00 01 00 00 00 03 01 81 02"), "Excepcion Modbus 0x02"},
        {"exception cut after its function code", read_coils, whole("00 01 00 00 00 02 01 81"),
         "Excepcion Modbus 0x-1"},
        {"exception to a write", write_coils_05, whole("00 01 00 00 00 03 01 8F 04"), "Excepcion Modbus 0x04"},
        {"peer closes without answering", read_coils, ScriptedReply{{}, true}, "El equipo cerro la conexion"},
        {"peer closes inside the header", read_coils, whole("00 01 00", true), "El equipo cerro la conexion"},
        {"peer closes inside the PDU", read_coils, whole("00 01 00 00 00 04 01 01", true),
         "El equipo cerro la conexion"},
        {"read coils with byte count 2", read_coils, whole("00 01 00 00 00 05 01 01 02 05 00"),
         "Respuesta de lectura de coils invalida"},
        {"read coils answered with FC03", read_coils, whole("00 01 00 00 00 04 01 03 01 05"),
         "Respuesta de lectura de coils invalida"},
        {"write acknowledged for 7 coils", write_coils_05, whole("00 01 00 00 00 06 01 0F 00 00 00 07"),
         "El equipo no confirmo la escritura FC15"},
        {"write answered with a coil read", write_coils_05, whole("00 01 00 00 00 04 01 01 01 05"),
         "El equipo no confirmo la escritura FC15"},
        {"registers: byte count 6, 9-byte PDU", read_registers_1_3,
         whole("00 01 00 00 00 0A 01 03 06 00 01 01 F6 00 01 00"), "Respuesta de registros invalida"},
        {"registers: 8-byte PDU, byte count 5", read_registers_1_3,
         whole("00 01 00 00 00 09 01 03 05 00 01 01 F6 00 01"), "Respuesta de registros invalida"},
        {"registers: two values instead of three", read_registers_1_3, whole("00 01 00 00 00 07 01 03 04 00 01 01 F6"),
         "Respuesta de registros invalida"},
        {"registers answered with FC04", read_registers_1_3, whole("00 01 00 00 00 09 01 04 06 00 01 01 F6 00 01"),
         "Respuesta de registros invalida"},
        {"verify 0x05, card reports 0x04", verify_05, whole("00 01 00 00 00 04 01 01 01 04"),
         "Lectura 0x04; se esperaba 0x05"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({row.reply});
        ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
        client.connect();
        const std::optional<Failure> failure = failure_of([&] { row.operation(client); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, "ModbusTcpError");
        EXPECT_EQ(failure->message, row.message);
        // Every failure comes after exactly one request: the client never retries.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(ModbusTcpClient, SilentCardTimesOutWithOurTimeOutText) {
    // An empty script: the server accepts the connection but never answers.
    ScriptedServer server({});
    const double timeout_s = 0.3;
    ModbusTcpClient client("127.0.0.1", server.port(), 1, timeout_s);
    client.connect();
    const auto start = std::chrono::steady_clock::now();
    try {
        client.read_relay_mask();
        FAIL() << "a silent card was answered";
    } catch (const OsError& exc) {
        EXPECT_STREQ(exc.what(), "Tiempo de espera agotado");
        EXPECT_EQ(exc.code(), ETIMEDOUT);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time-out must not fire early, and must end well before ten times its length.
    EXPECT_GE(elapsed, timeout_s);
    EXPECT_LT(elapsed, 10 * timeout_s);
}

// A card that hands out its reply a byte now and then must not hold an exchange longer than
// one time-out: the deadline covers the whole reply, not each receive. Each row's header
// announces 254 bytes (the most a reply may have) and then one byte comes every 0.4 s, which
// at a 0.5 s time-out per receive would keep the exchange alive for about 100 s.
TEST(ModbusTcpClient, DribbledReplyEndsByOneTimeOut) {
    struct Row {
        const char* name;
        const char* first;  // what comes at once; the rest dribbles
    };
    const Row rows[] = {
        {"our reply dribbles after its header", "00 01 00 00 00 FE 01 01"},
        {"our reply's header dribbles", "00"},
        {"a copy of an earlier reply dribbles", "00 01 00 00 00 04 01 01 01 05 00 01 00 00 00 FE 01"},
    };
    const double timeout_s = 0.5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The third row first completes a normal exchange, so transaction 1 is an earlier reply.
        // Its dribble starts with a copy of that reply, then another transaction-1 header
        // announcing 254 bytes. Reading that copy to its end must also stay within the one
        // deadline.
        const bool second_request = std::string_view(row.name).find("earlier") != std::string_view::npos;
        ScriptedReply dribble{{hex_bytes(row.first)}};
        // 253 single zero bytes follow the first segment, one every 0.4 s.
        for (int i = 0; i < 253; ++i) dribble.segments.push_back({0x00});
        std::vector<ScriptedReply> script;
        if (second_request) script.push_back(whole("00 01 00 00 00 04 01 01 01 05"));
        script.push_back(dribble);
        ScriptedServer server(std::move(script), std::chrono::milliseconds(400));
        ModbusTcpClient client("127.0.0.1", server.port(), 1, timeout_s);
        client.connect();
        if (second_request) {
            ASSERT_EQ(client.read_relay_mask(), 0x05);
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            client.read_relay_mask();
            FAIL() << "a dribbled reply was accepted";
        } catch (const OsError& exc) {
            EXPECT_EQ(exc.code(), ETIMEDOUT);
            EXPECT_STREQ(exc.what(), "Tiempo de espera agotado");
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ figure ] %s: exchange ended after %.3f s at a %.1f s time-out\n", row.name, elapsed, timeout_s);
        EXPECT_GE(elapsed, timeout_s);
        // The upper bound leaves room for only about one 0.4 s gap after the deadline. A time-out
        // restarted on each receive would run far past it.
        EXPECT_LT(elapsed, timeout_s + 0.5);
    }
}

// Some gateways send every reply twice. The copy of a reply that this connection has already
// had is read to its end and dropped, and the exchange goes on to its own reply.
TEST(ModbusTcpClient, CopiesOfEarlierRepliesOnThisConnectionAreDropped) {
    // Each reply is scripted twice back to back within one ScriptedReply.
    const char* const replies[] = {"00 01 00 00 00 04 01 01 01 05", "00 02 00 00 00 06 01 0F 00 00 00 08",
                                   "00 03 00 00 00 09 01 03 06 00 01 01 F6 00 01"};
    for (bool one_byte_segments : {false, true}) {
        SCOPED_TRACE(one_byte_segments ? "one-byte segments" : "whole replies");
        std::vector<ScriptedReply> script;
        for (const char* reply : replies) {
            ScriptedReply twice = one_byte_segments ? byte_by_byte(reply) : whole(reply);
            // The copy is taken first because inserting a vector's own iterator range into itself
            // is not allowed.
            const ScriptedReply copy = twice;
            twice.segments.insert(twice.segments.end(), copy.segments.begin(), copy.segments.end());
            script.push_back(twice);
        }
        ScriptedServer server(std::move(script), std::chrono::milliseconds(one_byte_segments ? 1 : 0));
        ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
        client.connect();
        EXPECT_EQ(client.read_relay_mask(), 0x05);
        client.write_relay_mask(0x05);
        EXPECT_EQ(client.read_holding_registers(1, 3), (std::vector<std::uint16_t>{1, 502, 1}));
        // Dropping copies never makes the client send a request again: three operations, three
        // requests.
        EXPECT_EQ(server.requests().size(), 3u);
    }
}

// Only a well-formed copy of a reply to an earlier request of ours on this very connection is
// dropped; every other foreign transaction id stays the error it was.
TEST(ModbusTcpClient, OtherForeignTransactionIdsStayAnError) {
    struct Row {
        const char* name;
        std::vector<ScriptedReply> script;
        bool reconnect_before_second;
        std::uint16_t first_id;  // transaction id of the first request
        std::optional<std::string> second_failure;
    };
    // Rows that must still fail: a copy from a previous connection, an id ahead of the one sent,
    // copies that are malformed (protocol id 1 or length 255), and id 0, which is never sent. In
    // the last row the second request carries 1, because 0 is skipped after 65535. The copy of
    // 65535 is dropped, and the reply to 1 gives mask 0x06.
    const std::vector<Row> rows = {
        {"copy of a reply of the previous connection",
         {whole("00 01 00 00 00 04 01 01 01 05"), whole("00 01 00 00 00 04 01 01 01 05")},
         true,
         1,
         "Transaction ID inesperado"},
        {"an id ahead of ours",
         {whole("00 01 00 00 00 04 01 01 01 05"), whole("00 03 00 00 00 04 01 01 01 05")},
         false,
         1,
         "Transaction ID inesperado"},
        {"copy of an earlier reply with protocol id 1",
         {whole("00 01 00 00 00 04 01 01 01 05"), whole("00 01 00 01 00 04 01 01 01 05")},
         false,
         1,
         "Transaction ID inesperado"},
        {"copy of an earlier reply with length 255",
         {whole("00 01 00 00 00 04 01 01 01 05"), whole("00 01 00 00 00 FF 01")},
         false,
         1,
         "Transaction ID inesperado"},
        {"id 0, never sent",
         {whole("00 01 00 00 00 04 01 01 01 05"), whole("00 00 00 00 00 04 01 01 01 05")},
         false,
         1,
         "Transaction ID inesperado"},
        {"copy of 65535 before the reply to 1, across the wrap",
         {whole("FF FF 00 00 00 04 01 01 01 05"),
          ScriptedReply{{hex_bytes("FF FF 00 00 00 04 01 01 01 05"), hex_bytes("00 01 00 00 00 04 01 01 01 06")}}},
         false,
         65535,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.script);
        ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
        // The counter is set one below first_id, so the first request carries first_id; for 65535
        // it is set to 65534.
        client.transaction_id = static_cast<std::uint16_t>(row.first_id - 1);
        client.connect();
        EXPECT_EQ(client.read_relay_mask(), 0x05);
        // Reconnecting makes the first reply belong to an earlier connection, so its copy is no
        // longer dropped.
        if (row.reconnect_before_second) client.connect();
        std::optional<int> mask;
        const std::optional<Failure> failure = failure_of([&] { mask = client.read_relay_mask(); });
        if (row.second_failure) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind, "ModbusTcpError");
            EXPECT_EQ(failure->message, *row.second_failure);
        } else {
            EXPECT_FALSE(failure.has_value()) << failure->message;
            EXPECT_EQ(mask, 0x06);
        }
    }
}

TEST(ModbusTcpClient, WithoutConnectionNothingIsSentAndTheCounterStays) {
    ScriptedServer server({whole("00 01 00 00 00 04 01 01 01 00")});
    ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
    // Without a connection both operations fail before anything is sent. The counter stays at 0
    // and the server accepts nothing.
    for (const auto& operation : {read_coils, write_coils_05}) {
        const std::optional<Failure> failure = failure_of([&] { operation(client); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, "ModbusTcpError");
        EXPECT_EQ(failure->message, "La conexion TCP no esta abierta");
    }
    EXPECT_EQ(client.transaction_id, 0);
    EXPECT_EQ(server.connections_accepted(), 0u);

    client.connect();
    EXPECT_EQ(client.read_relay_mask(), 0x00);
    client.close();
    EXPECT_FALSE(client.is_connected());
    // A raw FC01 exchange after close is refused in the same way and leaves the counter at 1.
    const std::optional<Failure> after_close = failure_of([&] { client.exchange({0x01, 0x00, 0x00, 0x00, 0x08}); });
    ASSERT_TRUE(after_close.has_value());
    EXPECT_EQ(after_close->message, "La conexion TCP no esta abierta");
    EXPECT_EQ(client.transaction_id, 1);

    const std::vector<Bytes> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the single request made while connected reached the server.
    EXPECT_EQ(transaction_of(requests[0]), 1);
}

// 1 first, 65535 after 65534, then 1 again (never 0); close + connect keeps counting.
TEST(ModbusTcpClient, TransactionIdsWrapPastZeroAndSurviveReconnect) {
    ScriptedServer server({whole("00 01 00 00 00 04 01 01 01 01"), whole("FF FF 00 00 00 04 01 01 01 02"),
                           whole("00 01 00 00 00 04 01 01 01 03"), whole("00 02 00 00 00 04 01 01 01 04")});
    ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
    client.connect();
    EXPECT_EQ(client.read_relay_mask(), 0x01);
    // Setting 65534 makes the next request 65535, and the one after it 1 instead of 0.
    client.transaction_id = 65534;
    EXPECT_EQ(client.read_relay_mask(), 0x02);
    EXPECT_EQ(client.transaction_id, 65535);
    EXPECT_EQ(client.read_relay_mask(), 0x03);
    EXPECT_EQ(client.transaction_id, 1);
    client.close();
    // Closing and reconnecting keeps the counter, so the next request carries 2 on the new
    // connection.
    client.connect();
    EXPECT_EQ(client.read_relay_mask(), 0x04);

    std::vector<std::uint16_t> ids;
    for (const Bytes& request : server.requests()) ids.push_back(transaction_of(request));
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 65535, 1, 2}));
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(ModbusTcpClient, ConnectClosesTheCurrentConnectionFirst) {
    ScriptedServer server({});
    ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
    client.connect();
    // A second connect ends the first connection before opening another: the server sees one ended
    // connection while the client still reports connected.
    client.connect();
    EXPECT_TRUE(client.is_connected());
    EXPECT_TRUE(server.wait_for_connections_ended(1, SERVER_DEADLINE));
    client.close();
    EXPECT_TRUE(server.wait_for_connections_ended(2, SERVER_DEADLINE));
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(ScopedConnection, ClosesOnNormalExitAndPassesTheScopesErrorOn) {
    ScriptedServer server({whole("00 01 00 00 00 04 01 01 01 05"), whole("00 02 00 00 00 03 01 81 02")});
    ModbusTcpClient client("127.0.0.1", server.port(), 1, LONG_TIMEOUT_S);
    {
        // The scope connects on construction and closes the client when it ends.
        ScopedConnection scope(client);
        EXPECT_TRUE(client.is_connected());
        EXPECT_EQ(scope.client().read_relay_mask(), 0x05);
    }
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(server.wait_for_connections_ended(1, SERVER_DEADLINE));

    const std::optional<Failure> failure = failure_of([&] {
        // The second scope carries transaction 2, since the counter survives the reconnect. The
        // exception reply makes read_relay_mask throw, and the scope still closes the connection
        // while the error reaches failure_of unchanged.
        ScopedConnection scope(client);
        scope.client().read_relay_mask();
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Excepcion Modbus 0x02");
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(server.wait_for_connections_ended(2, SERVER_DEADLINE));
}
