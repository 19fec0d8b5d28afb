// The only file that includes the POSIX socket headers: the rest of the core sees TcpSocket.
// Its Winsock twin is tcp_socket_win32.cpp; the build takes one of them.
#include "tcp/tcp_socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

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
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {

namespace {

using Clock = TcpSocket::Clock;

[[noreturn]] void raise_errno(int err) { throw OsError(os_error_text(err), err); }

[[noreturn]] void raise_timeout() { raise_errno(ETIMEDOUT); }

// Waits until `fd` is ready for `events` or the deadline has passed (false). Readiness
// includes an error or hang-up: the send, receive or SO_ERROR that follows reports it.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        long long ms = 0;
        if (left > Clock::duration::zero()) {
            // Rounded up so that poll never ends before the deadline.
            ms = std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX);
        }
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(ms));
        if (rc > 0) return true;
        if (rc == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        if (errno != EINTR) raise_errno(errno);
    }
}

// What one getaddrinfo call gave: its code and, when it succeeded, the addresses, freed with
// the lookup on whichever thread lets go of it last.
struct Lookup {
    int rc = 0;
    int err = 0;  // errno, for EAI_SYSTEM
    addrinfo* list = nullptr;

    Lookup() = default;
    Lookup(Lookup&& other) noexcept : rc(other.rc), err(other.err), list(std::exchange(other.list, nullptr)) {}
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
    out.err = errno;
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
        if (numeric.rc == EAI_SYSTEM) raise_errno(numeric.err);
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
    if (named->rc == EAI_SYSTEM) raise_errno(named->err);
    if (named->rc != 0) throw OsError(resolver_error_text(named->rc), named->rc);
    return std::move(*named);
}

// One connection attempt to one address. Returns the connected descriptor, or -1 with the
// reason in `error` (ETIMEDOUT when the deadline passed).
int try_connect(const addrinfo& address, Clock::time_point deadline, int& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // A non-blocking connect goes on in the background, also after EINTR; poll for writability
    // and read the outcome from SO_ERROR.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        const int err = errno;
        if (err != EINPROGRESS && err != EINTR && err != EALREADY) {
            error = err;
            ::close(fd);
            return -1;
        }
        bool ready = false;
        try {
            ready = wait_ready(fd, POLLOUT, deadline);
        } catch (const OsError& exc) {
            error = exc.code();
            ::close(fd);
            return -1;
        }
        if (!ready) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
        if (so_error != 0) {
            error = so_error;
            ::close(fd);
            return -1;
        }
    }
    // One small request, then wait for the reply: Nagle's algorithm would only add latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& host, int port, Clock::time_point deadline) {
    const Lookup addresses = resolve(host, port, deadline);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = addresses.list; address != nullptr; address = address->ai_next) {
        // Every address shares the one deadline: a host with several addresses takes no longer.
        if (address != addresses.list && Clock::now() >= deadline) break;
        const int fd = try_connect(*address, deadline, error);
        if (fd >= 0) return std::unique_ptr<TcpSocket>(new TcpSocket(fd));
    }
    raise_errno(error);
}

TcpSocket::~TcpSocket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void TcpSocket::send_all(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    if (handle_ < 0) raise_errno(EBADF);
    const int fd = static_cast<int>(handle_);
    std::size_t sent = 0;
    // The socket is non-blocking: a request goes straight into an empty send buffer, and only a
    // full one is waited on (a poll first would cost a system call per request).
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a card that has gone away gives EPIPE here instead of killing us.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) raise_errno(errno);
            if (!wait_ready(fd, POLLOUT, deadline)) raise_timeout();
            continue;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (tap_) tap_->sent(data, monotonic_s());
}

std::size_t TcpSocket::receive_some(std::span<std::uint8_t> out, Clock::time_point deadline, Arrival arrival) {
    if (handle_ < 0) raise_errno(EBADF);
    if (out.empty()) return 0;
    const int fd = static_cast<int>(handle_);
    bool wait = arrival == Arrival::awaited;
    for (;;) {
        if (wait && !wait_ready(fd, POLLIN, deadline)) raise_timeout();
        wait = true;
        const ssize_t n = ::recv(fd, out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            raise_errno(errno);
        }
        if (tap_ && n > 0) tap_->received(out.first(static_cast<std::size_t>(n)), monotonic_s());
        return static_cast<std::size_t>(n);
    }
}

void TcpSocket::close() {
    if (handle_ < 0) return;
    if (tap_) tap_->flush();
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Not retried on EINTR: Linux has released the descriptor already, and a second close
    // could hit a descriptor that another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) raise_errno(errno);
}

}  // namespace velmora
