// The Modbus TCP client through Winsock under wine, against the virtual TCP cards of
// velmora-cardsim running on Linux on 127.0.0.1 (scripts/test-windows):
//   VELMORA_WIN_TCP_PORT           unit 1, no fault
//   VELMORA_WIN_TCP_DROP_PORT      unit 1; the 2nd request of every connection is applied and
//                                  the connection closed without a reply
//   VELMORA_WIN_TCP_SILENT_PORT    unit 1; requests are applied and never answered
//   VELMORA_WIN_TCP_SEGMENTS_PORT  unit 1; every reply byte comes in a segment of its own
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "tcp/modbus_tcp_client.hpp"
#include "tcp/tcp_socket.hpp"
#include "windows/wine_environment.hpp"

namespace velmora {
namespace {

using testing::wine_port_setting;

constexpr double TIMEOUT_S = 1.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The message and code of the OsError that `call` throws.
template <class Call>
std::pair<std::string, int> os_error_of(Call call) {
    try {
        call();
    } catch (const OsError& exc) {
        return {exc.what(), exc.code()};
    }
    return {"(no error)", 0};
}

TEST(WinsockClient, ReadsHealthWritesAndReadsBackTheRelays) {
    for (const char* setting : {"VELMORA_WIN_TCP_PORT", "VELMORA_WIN_TCP_SEGMENTS_PORT"}) {
        SCOPED_TRACE(setting);
        const int port = wine_port_setting(setting);
        ModbusTcpClient client("127.0.0.1", port, 1, TIMEOUT_S);
        ScopedConnection connection(client);
        EXPECT_EQ(client.read_holding_registers(1, 3),
                  (std::vector<std::uint16_t>{1, static_cast<std::uint16_t>(port), 1}));
        for (unsigned mask : {0x00u, 0xA5u, 0xFFu, 0x81u}) {
            client.write_relay_mask(mask);
            EXPECT_EQ(client.verify_relay_mask(mask), static_cast<int>(mask));
        }
    }
}

TEST(WinsockClient, HostNameIsResolvedToLoopback) {
    ModbusTcpClient client("localhost", wine_port_setting("VELMORA_WIN_TCP_PORT"), 1, TIMEOUT_S);
    ScopedConnection connection(client);
    EXPECT_EQ(client.read_holding_registers(1, 1), (std::vector<std::uint16_t>{1}));
}

TEST(WinsockClient, RefusedConnectionIsAnOsErrorWithTheLinuxText) {
    // A port that was just free: bound, then let go.
    int port = 0;
    {
        WSADATA data{};
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        ::closesocket(s);
        ::WSACleanup();
    }
    ModbusTcpClient client("127.0.0.1", port, 1, 3.0);
    const auto start = std::chrono::steady_clock::now();
    const auto [text, code] = os_error_of([&] { client.connect(); });
    EXPECT_EQ(text, "Conexion rechazada por el equipo");
    EXPECT_EQ(code, ECONNREFUSED);
    EXPECT_LT(seconds_since(start), 3.0);
    EXPECT_FALSE(client.is_connected());
}

TEST(WinsockClient, SilentCardTimesOutAtTheDeadlineWithTheLinuxText) {
    ModbusTcpClient client("127.0.0.1", wine_port_setting("VELMORA_WIN_TCP_SILENT_PORT"), 1, 0.3);
    ScopedConnection connection(client);
    const auto start = std::chrono::steady_clock::now();
    const auto [text, code] = os_error_of([&] { client.read_relay_mask(); });
    EXPECT_EQ(text, "Tiempo de espera agotado");
    EXPECT_EQ(code, ETIMEDOUT);
    EXPECT_GE(seconds_since(start), 0.3 - 0.02);
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(WinsockClient, DroppedConnectionIsReportedAndANewOneWorks) {
    ModbusTcpClient client("127.0.0.1", wine_port_setting("VELMORA_WIN_TCP_DROP_PORT"), 1, TIMEOUT_S);
    for (int round = 0; round < 2; ++round) {
        client.connect();
        client.write_relay_mask(0x0F);  // the first request of a connection is answered
        try {
            client.read_relay_mask();
            FAIL() << "the card closed the connection instead of answering";
        } catch (const ModbusTcpError& exc) {
            EXPECT_STREQ(exc.what(), "El equipo cerro la conexion");
        } catch (const OsError& exc) {
            // A reset instead of an orderly close, when the card's close finds our request unread.
            EXPECT_EQ(exc.code(), ECONNRESET) << exc.what();
            EXPECT_STREQ(exc.what(), "El equipo reinicio la conexion");
        }
        client.close();
    }
}

TEST(WinsockClient, SocketDeadlinesBoundEveryWait) {
    auto socket =
        TcpSocket::connect("127.0.0.1", wine_port_setting("VELMORA_WIN_TCP_SILENT_PORT"), deadline_after(TIMEOUT_S));
    ASSERT_TRUE(socket->is_open());
    std::uint8_t buffer[8];
    // A deadline already passed ends the wait at once.
    const auto start = std::chrono::steady_clock::now();
    const auto [text, code] = os_error_of([&] { socket->receive_some(buffer, deadline_after(0.0)); });
    EXPECT_EQ(text, "Tiempo de espera agotado");
    EXPECT_EQ(code, ETIMEDOUT);
    EXPECT_LT(seconds_since(start), TIMEOUT_S);
    socket->close();
    EXPECT_FALSE(socket->is_open());
    EXPECT_EQ(os_error_of([&] { socket->receive_some(buffer, deadline_after(TIMEOUT_S)); }).second, EBADF);
}

}  // namespace
}  // namespace velmora
