// The fuzzer's own card end of a loopback connection needs the POSIX socket calls directly.
//
// Answers one Modbus TCP client request per input with arbitrary bytes over a real loopback
// connection and checks the client's verdict against a reference reading of the same bytes.
//
// Input layout:
//   byte 0     bits 0-1: operation (read_relay_mask, write_relay_mask,
//              read_holding_registers(1, 3), verify_relay_mask); bits 2-7: unit id - 1
//   byte 1     the mask written or expected
//   the rest   what the card sends back, after which it closes the connection

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "fuzz_check.hpp"
#include "tcp/modbus_tcp_client.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t INPUT_LIMIT = 600;
constexpr double CLIENT_TIMEOUT_S = 0.2;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_tcp_client: %s\n", what.c_str());
    std::abort();
}

unsigned be16(const Bytes& bytes, std::size_t offset) { return (bytes[offset] << 8) | bytes[offset + 1]; }

// Receives exactly `size` bytes; false when the peer closed or the receive timed out.
bool receive_exact(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// One listening socket on 127.0.0.1 for the whole process and a thread that serves each
// connection: it reads the request, sends the armed reply and closes.
class ReplyServer {
public:
    static ReplyServer& instance() {
        // Never destroyed: the serving thread runs until the process exits.
        static ReplyServer* server = new ReplyServer();
        return *server;
    }

    int port() const { return port_; }

    // The reply for the next connection.
    void arm(std::span<const std::uint8_t> reply) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reply_.assign(reply.begin(), reply.end());
    }

    // Waits until `count` connections have been served and returns the last request read
    // (empty when the client sent less than a whole request).
    Bytes wait_served(std::uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!served_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return served_ >= count; })) {
            fail("the reply server did not finish a connection within 10 s");
        }
        return request_;
    }

    std::uint64_t served() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return served_;
    }

private:
    ReplyServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) fail("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fail("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                fail("accept failed");
            }
            // A client that stops half-way must not hold the server forever.
            timeval limit{2, 0};
            ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

            Bytes request(7);
            bool whole = receive_exact(conn, request.data(), 7);
            if (whole) {
                const unsigned length = be16(request, 4);
                if (length >= 1) {
                    request.resize(7 + length - 1);
                    whole = receive_exact(conn, request.data() + 7, length - 1);
                }
            }

            Bytes reply;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            std::size_t sent = 0;
            while (sent < reply.size()) {
                // The client may already have given up and reset the connection.
                const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            ::close(conn);

            const std::lock_guard<std::mutex> lock(mutex_);
            request_ = whole ? request : Bytes{};
            ++served_;
            served_cv_.notify_all();
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable served_cv_;
    Bytes reply_;
    Bytes request_;
    std::uint64_t served_ = 0;
};

enum class Operation { read_mask, write_mask, read_registers, verify_mask };

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The request the client must send for `op` as its first transaction.
Bytes expected_request(Operation op, int unit_id, unsigned mask) {
    Bytes pdu;
    switch (op) {
        case Operation::read_mask:
        case Operation::verify_mask:
            pdu = {0x01, 0x00, 0x00, 0x00, 0x08};
            break;
        case Operation::write_mask:
            pdu = {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, static_cast<std::uint8_t>(mask)};
            break;
        case Operation::read_registers:
            pdu = {0x03, 0x00, 0x01, 0x00, 0x03};
            break;
    }
    Bytes request{
        0x00, 0x01, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(pdu.size() + 1), static_cast<std::uint8_t>(unit_id)};
    request.insert(request.end(), pdu.begin(), pdu.end());
    return request;
}

// What the client must make of `reply`: the error text, or nothing when it must succeed.
std::optional<std::string> expected_error(Operation op, int unit_id, unsigned mask, const Bytes& reply) {
    const std::string closed = "El equipo cerro la conexion";
    if (reply.size() < 7) return closed;
    if (be16(reply, 0) != 1) return "Transaction ID inesperado";
    const unsigned length = be16(reply, 4);
    if (be16(reply, 2) != 0 || reply[6] != unit_id || length < 2 || length > 254) return "Encabezado MBAP invalido";
    if (reply.size() < 7 + length - 1) return closed;
    const Bytes pdu(reply.begin() + 7, reply.begin() + 7 + length - 1);
    if (pdu[0] & 0x80) return "Excepcion Modbus " + (pdu.size() >= 2 ? hex2(pdu[1]) : std::string("0x-1"));
    switch (op) {
        case Operation::read_mask:
        case Operation::verify_mask:
            if (pdu.size() != 3 || pdu[0] != 0x01 || pdu[1] != 0x01) return "Respuesta de lectura de coils invalida";
            if (op == Operation::verify_mask && pdu[2] != mask) {
                return "Lectura " + hex2(pdu[2]) + "; se esperaba " + hex2(mask);
            }
            return std::nullopt;
        case Operation::write_mask:
            if (pdu != Bytes{0x0F, 0x00, 0x00, 0x00, 0x08}) return "El equipo no confirmo la escritura FC15";
            return std::nullopt;
        case Operation::read_registers:
            if (pdu.size() != 8 || pdu[0] != 0x03 || pdu[1] != 6) return "Respuesta de registros invalida";
            return std::nullopt;
    }
    return std::nullopt;
}

std::size_t open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > INPUT_LIMIT) return 0;
    const auto op = static_cast<Operation>(data[0] & 0x03);
    const int unit_id = 1 + (data[0] >> 2);
    const unsigned mask = data[1];
    const Bytes reply(data + 2, data + size);

    ReplyServer& server = ReplyServer::instance();
    static std::size_t descriptor_baseline = 0;
    static std::uint64_t runs = 0;

    server.arm(reply);
    const std::uint64_t served_before = server.served();
    const std::optional<std::string> expected = expected_error(op, unit_id, mask, reply);
    bool connected = false;
    {
        velmora::ModbusTcpClient client("127.0.0.1", server.port(), unit_id, CLIENT_TIMEOUT_S);
        try {
            client.connect();
            connected = true;
            switch (op) {
                case Operation::read_mask: {
                    const int value = client.read_relay_mask();
                    FUZZ_CHECK(value >= 0 && value <= 255);
                    FUZZ_CHECK(!expected && value == reply[9]);
                    break;
                }
                case Operation::write_mask:
                    client.write_relay_mask(mask);
                    FUZZ_CHECK(!expected);
                    break;
                case Operation::read_registers: {
                    const std::vector<std::uint16_t> values = client.read_holding_registers(1, 3);
                    FUZZ_CHECK(values.size() == 3);
                    FUZZ_CHECK(!expected);
                    for (std::size_t i = 0; i < 3; ++i) FUZZ_CHECK(values[i] == be16(reply, 9 + 2 * i));
                    break;
                }
                case Operation::verify_mask: {
                    const int value = client.verify_relay_mask(mask);
                    FUZZ_CHECK(!expected && static_cast<unsigned>(value) == mask);
                    break;
                }
            }
        } catch (const velmora::ModbusTcpError& exc) {
            if (!expected) fail(std::string("valid reply rejected: ") + exc.what());
            if (*expected != exc.what()) fail("expected \"" + *expected + "\", got \"" + exc.what() + "\"");
        } catch (const velmora::OsError& exc) {
            // A socket failure is an allowed answer; on a loopback connection that the card
            // closes cleanly it should not happen, except for a refused connect.
            if (!connected) fail(std::string("cannot connect to the reply server: ") + exc.what());
        } catch (const std::exception& exc) {
            fail(std::string("unexpected exception: ") + exc.what());
        } catch (...) {
            fail("unexpected exception of an unknown type");
        }
        client.close();
    }

    const Bytes request = server.wait_served(served_before + 1);
    if (request != expected_request(op, unit_id, mask)) fail("the client sent a malformed request");

    // Every connection must be released: a descriptor lost per run would end the fuzzer
    // (and a long stability test) with EMFILE.
    ++runs;
    if (runs == 16) descriptor_baseline = open_descriptors();
    if (runs > 16 && runs % 1024 == 0 && open_descriptors() > descriptor_baseline + 16) {
        fail("open descriptors grew from " + std::to_string(descriptor_baseline) + " to " +
             std::to_string(open_descriptors()));
    }
    return 0;
}
