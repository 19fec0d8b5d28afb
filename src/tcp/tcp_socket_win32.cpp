// The only file that includes Winsock: the rest of the core sees TcpSocket. The same waits,
// deadlines and texts as tcp_socket_posix.cpp; Winsock's codes are told in the words of their
// errno counterparts (win32_error_text) and carried as those errno values.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/deadline_call.hpp"
#include "common/errors.hpp"
#include "common/os_error_text.hpp"
#include "common/timing.hpp"
#include "tcp/tcp_socket.hpp"
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {

namespace {

using Clock = TcpSocket::Clock;

[[noreturn]] void raise_errno(int err) { throw OsError(os_error_text(err), err); }

[[noreturn]] void raise_wsa(int code) {
    throw OsError(win32_error_text(static_cast<unsigned long>(code)),
                  portable_error_code(static_cast<unsigned long>(code)));
}

[[noreturn]] void raise_timeout() { raise_errno(ETIMEDOUT); }

// Winsock started once, before the first connection, and cleaned up when the program ends.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data{};
        error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() {
        if (error_ == 0) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    int error() const { return error_; }

private:
    int error_;
};

void require_winsock() {
    static const WinsockSession session;
    if (session.error() != 0) raise_wsa(session.error());
}

enum class Ready { Read, Write };

// Waits until `s` is ready to read or write, or the deadline has passed (false). Readiness
// includes an error: the send, receive or SO_ERROR that follows reports it. select, not
// WSAPoll: WSAPoll does not report a failed connect on older Windows.
bool wait_ready(SOCKET s, Ready what, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        long long us = 0;
        if (left > Clock::duration::zero()) {
            // Rounded up to a millisecond so that the wait never ends before the deadline.
            us = std::chrono::ceil<std::chrono::milliseconds>(left).count() * 1000;
            us = std::min<long long>(us, static_cast<long long>(INT_MAX) * 1000);
        }
        timeval tv{};
        tv.tv_sec = static_cast<long>(us / 1000000);
        tv.tv_usec = static_cast<long>(us % 1000000);
        fd_set ready_set;
        fd_set error_set;
        FD_ZERO(&ready_set);
        FD_ZERO(&error_set);
        FD_SET(s, &ready_set);
        FD_SET(s, &error_set);  // a failed connect shows here, not as writable
        const int rc = what == Ready::Read ? ::select(0, &ready_set, nullptr, &error_set, &tv)
                                           : ::select(0, nullptr, &ready_set, &error_set, &tv);
        if (rc > 0) return true;
        if (rc == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        const int error = ::WSAGetLastError();
        if (error != WSAEINTR) raise_wsa(error);
    }
}

// What one getaddrinfo call gave: its code and, when it succeeded, the addresses, freed with
// the lookup on whichever thread lets go of it last.
struct Lookup {
    int rc = 0;
    addrinfo* list = nullptr;

    Lookup() = default;
    Lookup(Lookup&& other) noexcept : rc(other.rc), list(std::exchange(other.list, nullptr)) {}
    Lookup& operator=(Lookup&&) = delete;
    ~Lookup() {
        if (list != nullptr) ::freeaddrinfo(list);
    }
};

Lookup look_up(const std::string& host, const std::string& service, int extra_flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | extra_flags;
    Lookup out;
    out.rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list);
    if (out.rc != 0) out.list = nullptr;
    return out;
}

// The addresses of `host`, resolved by `deadline`: a numeric address (IPv4, IPv6, scoped IPv6)
// at once without asking any resolver, a name on a helper thread, since getaddrinfo itself
// cannot be bounded.
Lookup resolve(const std::string& host, int port, Clock::time_point deadline) {
    if (port < 0 || port > 65535) raise_errno(EINVAL);
    const std::string service = std::to_string(port);
    Lookup numeric = look_up(host, service, AI_NUMERICHOST);
    if (numeric.rc == 0) return numeric;
    if (numeric.rc != EAI_NONAME) {
        throw OsError(resolver_error_text(numeric.rc), numeric.rc);
    }
    // The thread's start can fail (no resources): that is a failure of the connection too.
    const auto named_by_deadline = [&]() -> std::optional<Lookup> {
        try {
            return call_by_deadline<Lookup>([host, service] { return look_up(host, service, 0); }, deadline);
        } catch (const std::system_error& exc) {
            raise_errno(exc.code().value());
        }
    };
    std::optional<Lookup> named = named_by_deadline();
    if (!named) raise_timeout();
    if (named->rc != 0) throw OsError(resolver_error_text(named->rc), named->rc);
    return std::move(*named);
}

// One connection attempt to one address. Returns the connected socket, or INVALID_SOCKET
// with the Winsock code in `error` (WSAETIMEDOUT when the deadline passed).
SOCKET try_connect(const addrinfo& address, Clock::time_point deadline, int& error) {
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Not inherited by programs this one starts.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
            error = err;
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        bool ready = false;
        try {
            ready = wait_ready(s, Ready::Write, deadline);
        } catch (const OsError&) {
            error = ::WSAGetLastError();
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        if (!ready) {
            error = WSAETIMEDOUT;
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        int so_error = 0;
        int len = sizeof so_error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
            so_error = ::WSAGetLastError();
        if (so_error != 0) {
            error = so_error;
            ::closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // One small request, then wait for the reply: Nagle's algorithm would only add latency.
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& host, int port, Clock::time_point deadline) {
    require_winsock();
    const Lookup addresses = resolve(host, port, deadline);
    int error = WSAEADDRNOTAVAIL;
    for (const addrinfo* address = addresses.list; address != nullptr; address = address->ai_next) {
        // Every address shares the one deadline: a host with several addresses takes no longer.
        if (address != addresses.list && Clock::now() >= deadline) break;
        const SOCKET s = try_connect(*address, deadline, error);
        if (s != INVALID_SOCKET) return std::unique_ptr<TcpSocket>(new TcpSocket(static_cast<std::intptr_t>(s)));
    }
    raise_wsa(error);
}

TcpSocket::~TcpSocket() {
    if (handle_ >= 0) ::closesocket(socket_of(handle_));
}

void TcpSocket::send_all(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    if (handle_ < 0) raise_errno(EBADF);
    const SOCKET s = socket_of(handle_);
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!wait_ready(s, Ready::Write, deadline)) raise_timeout();
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
        const int n = ::send(s, reinterpret_cast<const char*>(data.data() + sent), chunk, 0);
        if (n == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
            raise_wsa(error);
        }
        sent += static_cast<std::size_t>(n);
    }
    if (tap_) tap_->sent(data, monotonic_s());
}

std::size_t TcpSocket::receive_some(std::span<std::uint8_t> out, Clock::time_point deadline, Arrival arrival) {
    if (handle_ < 0) raise_errno(EBADF);
    if (out.empty()) return 0;
    const SOCKET s = socket_of(handle_);
    const int wanted = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    bool wait = arrival == Arrival::awaited;
    for (;;) {
        if (wait && !wait_ready(s, Ready::Read, deadline)) raise_timeout();
        wait = true;
        const int n = ::recv(s, reinterpret_cast<char*>(out.data()), wanted, 0);
        if (n == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
            raise_wsa(error);
        }
        if (tap_ && n > 0) tap_->received(out.first(static_cast<std::size_t>(n)), monotonic_s());
        return static_cast<std::size_t>(n);
    }
}

void TcpSocket::close() {
    if (handle_ < 0) return;
    if (tap_) tap_->flush();
    const SOCKET s = socket_of(handle_);
    handle_ = -1;
    if (::closesocket(s) != 0) raise_wsa(::WSAGetLastError());
}

}  // namespace velmora
