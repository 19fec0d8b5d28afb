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
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

// The outcome of one name resolution. Shared between the connecting thread and the helper
// thread that resolves a name, so that whichever lets go last frees the list.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int rc = 0;
    int err = 0;
    addrinfo* list = nullptr;

    Resolution() = default;
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;
    ~Resolution() {
        if (list != nullptr) ::freeaddrinfo(list);
    }
};

addrinfo resolve_hints(int extra_flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | extra_flags;
    return hints;
}

// The addresses of `host`, resolved by `deadline`. getaddrinfo itself cannot be bounded: a
// name goes to a helper thread, and when the deadline passes first the thread is left to end
// on its own (the shared state outlives whichever side is last).
std::shared_ptr<Resolution> resolve(const std::string& host, int port, Clock::time_point deadline) {
    if (port < 0 || port > 65535) raise_errno(EINVAL);
    const std::string service = std::to_string(port);
    auto result = std::make_shared<Resolution>();

    // A numeric address (IPv4, IPv6, scoped IPv6) is converted without asking any resolver.
    const addrinfo numeric = resolve_hints(AI_NUMERICHOST);
    const int numeric_rc = ::getaddrinfo(host.c_str(), service.c_str(), &numeric, &result->list);
    if (numeric_rc == 0) return result;
    if (numeric_rc != EAI_NONAME) {
        if (numeric_rc == EAI_SYSTEM) raise_errno(errno);
        throw OsError(resolver_error_text(numeric_rc), numeric_rc);
    }
    result->list = nullptr;

    try {
        std::thread([result, host, service] {
            const addrinfo hints = resolve_hints(0);
            addrinfo* list = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            const int err = errno;
            {
                std::lock_guard lock(result->mutex);
                result->rc = rc;
                result->err = err;
                result->list = list;
                result->done = true;
            }
            result->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& exc) {
        raise_errno(exc.code().value());
    }

    std::unique_lock lock(result->mutex);
    if (!result->done_cv.wait_until(lock, deadline, [&] { return result->done; })) raise_timeout();
    if (result->rc == EAI_SYSTEM) raise_errno(result->err);
    if (result->rc != 0) throw OsError(resolver_error_text(result->rc), result->rc);
    return result;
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
    const std::shared_ptr<Resolution> addresses = resolve(host, port, deadline);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = addresses->list; address != nullptr; address = address->ai_next) {
        // Every address shares the one deadline: a host with several addresses takes no longer.
        if (address != addresses->list && Clock::now() >= deadline) break;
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
