// Tells the resolver's error codes apart, so this test includes netdb.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/os_error_text.hpp"
#include "tcp/modbus_tcp_client.hpp"
#include "tcp/tcp_socket.hpp"
#include "unit/tcp/scripted_server.hpp"

using namespace velmora;

namespace {

constexpr double TIMEOUT_S = 5.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A listening socket on 127.0.0.1 whose one connection the test reads as it likes.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    int accept() {
        conn_ = ::accept(fd_, nullptr, nullptr);
        return conn_;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return data;
}

}  // namespace

// A send goes straight into the socket and waits only while the send buffer is full: more than
// the kernel buffers hold arrives whole at a peer that reads, and a peer that does not read
// makes it end at its deadline with a time-out.
TEST(TcpSocketSend, FullSendBufferIsWaitedOnUntilTheDeadline) {
    constexpr std::size_t SIZE = 32u << 20;  // far beyond the loopback socket buffers
    const std::vector<std::uint8_t> data = pattern(SIZE);
    {
        Listener listener;
        auto sock = TcpSocket::connect("127.0.0.1", listener.port(), deadline_after(TIMEOUT_S));
        const int conn = listener.accept();
        ASSERT_GE(conn, 0);
        std::vector<std::uint8_t> got;
        std::thread reader([&] {
            std::vector<std::uint8_t> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::recv(conn, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
            }
        });
        sock->send_all(data, deadline_after(60.0));
        sock->close();
        reader.join();
        EXPECT_TRUE(got == data) << "received " << got.size() << " of " << SIZE << " bytes";
    }
    {
        Listener listener;
        auto sock = TcpSocket::connect("127.0.0.1", listener.port(), deadline_after(TIMEOUT_S));
        ASSERT_GE(listener.accept(), 0);
        const auto start = std::chrono::steady_clock::now();
        try {
            sock->send_all(data, deadline_after(0.3));
            FAIL() << "a peer that reads nothing took " << SIZE << " bytes";
        } catch (const OsError& exc) {
            EXPECT_EQ(exc.code(), ETIMEDOUT);
        }
        const double took = seconds_since(start);
        EXPECT_GE(took, 0.29);
        EXPECT_LT(took, TIMEOUT_S);
    }
}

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
