// The only file that includes the POSIX socket headers: the rest of the core sees TcpSocket.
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
#include <chrono>
#include <climits>
#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/timing.hpp"
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// The platform's text for an errno value, e.g. "Connection refused".
[[noreturn]] void raise_errno(int err) { throw OsError(std::system_category().message(err), err); }

[[noreturn]] void raise_timeout() { throw OsError("timed out", ETIMEDOUT); }

Clock::time_point deadline_after(double timeout_s) {
    // NaN and negative values mean "do not wait"; a day is far beyond any card's answer.
    const double bounded = timeout_s > 0.0 ? std::min(timeout_s, 86400.0) : 0.0;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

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

class AddrInfoList {
public:
    AddrInfoList(const std::string& host, int port) {
        if (port < 0 || port > 65535) raise_errno(EINVAL);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        const std::string service = std::to_string(port);
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list_);
        if (rc == EAI_SYSTEM) raise_errno(errno);
        if (rc != 0) throw OsError(::gai_strerror(rc), rc);
    }
    ~AddrInfoList() {
        if (list_ != nullptr) ::freeaddrinfo(list_);
    }
    AddrInfoList(const AddrInfoList&) = delete;
    AddrInfoList& operator=(const AddrInfoList&) = delete;
    const addrinfo* first() const { return list_; }

private:
    addrinfo* list_ = nullptr;
};

// One connection attempt to one address. Returns the connected descriptor, or -1 with the
// reason in `error` (ETIMEDOUT when the time-out ran out).
int try_connect(const addrinfo& address, double timeout_s, int& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const auto deadline = deadline_after(timeout_s);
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

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& host, int port, double timeout_s) {
    const AddrInfoList addresses(host, port);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = addresses.first(); address != nullptr; address = address->ai_next) {
        const int fd = try_connect(*address, timeout_s, error);
        if (fd >= 0) return std::unique_ptr<TcpSocket>(new TcpSocket(fd, timeout_s));
    }
    if (error == ETIMEDOUT) raise_timeout();
    raise_errno(error);
}

TcpSocket::~TcpSocket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void TcpSocket::send_all(std::span<const std::uint8_t> data) {
    if (handle_ < 0) raise_errno(EBADF);
    const int fd = static_cast<int>(handle_);
    const auto deadline = deadline_after(timeout_s_);
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!wait_ready(fd, POLLOUT, deadline)) raise_timeout();
        // MSG_NOSIGNAL: a card that has gone away gives EPIPE here instead of killing us.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            raise_errno(errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    if (tap_) tap_->sent(data, monotonic_s());
}

std::vector<std::uint8_t> TcpSocket::receive(std::size_t max_size) {
    if (handle_ < 0) raise_errno(EBADF);
    const int fd = static_cast<int>(handle_);
    std::vector<std::uint8_t> buffer(max_size);
    if (max_size == 0) return buffer;
    const auto deadline = deadline_after(timeout_s_);
    for (;;) {
        if (!wait_ready(fd, POLLIN, deadline)) raise_timeout();
        const ssize_t n = ::recv(fd, buffer.data(), max_size, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            raise_errno(errno);
        }
        buffer.resize(static_cast<std::size_t>(n));
        if (tap_) tap_->received(buffer, monotonic_s());
        return buffer;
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
