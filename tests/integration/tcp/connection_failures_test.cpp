// Tells the resolver's error codes apart, so this test includes netdb.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "common/errors.hpp"
#include "common/os_error_text.hpp"
#include "tcp/modbus_tcp_client.hpp"
#include "unit/tcp/scripted_server.hpp"

using namespace velmora;

namespace {

constexpr double TIMEOUT_S = 5.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ModbusTcpClientConnect, RefusedConnectionIsAnOsErrorAtOnce) {
    int port = 0;
    {
        test::ScriptedServer closed_again({});
        port = closed_again.port();
    }
    ModbusTcpClient client("127.0.0.1", port, 1, TIMEOUT_S);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.connect();
        FAIL() << "connected to a closed port";
    } catch (const OsError& exc) {
        EXPECT_EQ(exc.code(), ECONNREFUSED);
        EXPECT_STREQ(exc.what(), "Conexion rechazada por el equipo");
    }
    // Refusal is immediate on loopback; waiting out the time-out would be a fault.
    EXPECT_LT(seconds_since(start), TIMEOUT_S / 2);
    EXPECT_FALSE(client.is_connected());
    try {
        client.read_relay_mask();
        FAIL() << "a failed connect left a connection behind";
    } catch (const ModbusTcpError& exc) {
        EXPECT_STREQ(exc.what(), "La conexion TCP no esta abierta");
    }
}

TEST(ModbusTcpClientConnect, UnresolvableHostIsAnOsErrorWithOurResolverText) {
    ModbusTcpClient client("no-such-host.invalid", 502, 1, TIMEOUT_S);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.connect();
        FAIL() << "an unresolvable name was connected";
    } catch (const OsError& exc) {
        // No such name, or no resolver reachable on this machine: either way our resolver text.
        EXPECT_TRUE(exc.code() == EAI_NONAME || exc.code() == EAI_AGAIN || exc.code() == EAI_FAIL) << exc.code();
        EXPECT_EQ(exc.what(), resolver_error_text(exc.code()));
        if (exc.code() == EAI_NONAME) {
            EXPECT_STREQ(exc.what(), "Nombre de equipo desconocido");
        }
    }
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_FALSE(client.is_connected());
}

// A name goes through the resolver (on its helper thread) and every address it gives is
// tried within the one deadline: "localhost" may give ::1 first, where nothing listens here.
TEST(ModbusTcpClientConnect, HostNameIsResolvedAndItsAddressesTried) {
    test::ScriptedServer server({{{test::hex_bytes("00 01 00 00 00 04 01 01 01 05")}}});
    ModbusTcpClient client("localhost", server.port(), 1, TIMEOUT_S);
    client.connect();
    EXPECT_EQ(client.read_relay_mask(), 0x05);
    EXPECT_EQ(server.connections_accepted(), 1u);
}
