// Test peer on raw POSIX sockets: the product's TcpSocket is a client only, and this server
// must be independent of the code it checks.
#include "unit/tcp/scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmora::test {

// Takes hex digits two at a time and skips only spaces, so "0F01" and "0F 01" give the same two
// bytes. Each pair is parsed by std::stoul in base 16. A single digit left over at the end throws,
// so "0F 1" is rejected.
Bytes hex_bytes(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script, std::chrono::milliseconds segment_gap)
    : script_(std::move(script)), segment_gap_(segment_gap) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. The getsockname call below reads the chosen port
    // back into address, and port() then reports it.
    address.sin_port = 0;
    socklen_t len = sizeof address;
    // On any of the three failures the listening socket is closed before the throw, because a
    // destructor never runs for a constructor that throws.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    port_ = ntohs(address.sin_port);
    // The pipe is the stop signal. Every wait in the worker polls its read end next to whatever it
    // waits on, so the one byte the destructor writes wakes that wait. The byte is never read, so
    // later polls keep seeing it.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("pipe failed");
    }
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    // Started last, once every descriptor that run() touches is in place.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    const char byte = 1;
    // The write is retried only on EINTR. The join comes before the closes so that the worker
    // never polls a descriptor that is already closed.
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

std::vector<Bytes> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedServer::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool ScriptedServer::wait_for_connections_ended(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // The predicate form of wait_for handles a notify that came before the wait and any spurious
    // wake-up. The result is whether ended_ had reached count when the wait ended.
    return changed_.wait_for(lock, deadline, [&] { return ended_ >= count; });
}

bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::stop_requested() const {
    pollfd stop{wake_read_, POLLIN, 0};
    // A zero timeout only checks whether the stop byte is there, without blocking.
    return ::poll(&stop, 1, 0) > 0;
}

bool ScriptedServer::wait_readable(int fd) {
    pollfd entries[2] = {{wake_read_, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        // Stop wins when both descriptors are ready, because entry 0 is checked first. Any revents
        // on the socket, including hang-up or error, returns true, and the recv or accept that
        // follows then sees the end or the error.
        const int rc = ::poll(entries, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || entries[0].revents != 0) return false;
        if (entries[1].revents != 0) return true;
    }
}

bool ScriptedServer::pause(std::chrono::milliseconds duration) {
    pollfd stop{wake_read_, POLLIN, 0};
    // True only when poll times out with no stop byte. A stop or a poll error both give false.
    return ::poll(&stop, 1, static_cast<int>(duration.count())) == 0;
}

void ScriptedServer::run() {
    // Connections are served one at a time; a second client waits in the backlog of 4 until the
    // first one ends. A failed accept just goes back to waiting.
    while (wait_readable(listen_fd_)) {
        const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        const int one = 1;
        ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        serve(conn);
        ::close(conn);
        {
            std::lock_guard lock(mutex_);
            // Counted after the close, so a waiter released by this notify knows the socket is
            // already shut.
            ++ended_;
            changed_.notify_all();
        }
        if (stop_requested()) return;
    }
}

bool ScriptedServer::read_exact(int conn, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        if (!wait_readable(conn)) return false;
        // Asks only for the bytes still missing, so a short recv continues where it stopped.
        const ssize_t n = ::recv(conn, out + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the peer's orderly close, which ends the read just like an error does.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void ScriptedServer::serve(int conn) {
    for (;;) {
        // MBAP: the length field at offset 4 counts the bytes after it.
        Bytes request(6);
        bool complete = read_exact(conn, request.data(), 6);
        if (complete) {
            // A big-endian 16-bit count. For example, "00 01 00 00 00 06" gives rest 6, and the
            // request grows to 12 bytes.
            const std::size_t rest = (static_cast<std::size_t>(request[4]) << 8) | request[5];
            request.resize(6 + rest);
            complete = read_exact(conn, request.data() + 6, rest);
        }
        if (!complete) return;
        {
            std::lock_guard lock(mutex_);
            // The request is recorded before any reply is sent, so wait_for_requests can return
            // while the reply is still on its way.
            requests_.push_back(request);
            changed_.notify_all();
        }
        // Once the script is used up, the loop keeps reading and recording requests without
        // answering.
        if (next_reply_ >= script_.size()) continue;
        // next_reply_ is touched only by the worker thread, so it needs no lock. It is not reset
        // between connections.
        const ScriptedReply& reply = script_[next_reply_++];
        for (std::size_t i = 0; i < reply.segments.size(); ++i) {
            // A pause between segments so that they travel, and arrive, one by one.
            if (i != 0 && segment_gap_.count() > 0 && !pause(segment_gap_)) return;
            // A copy, so that changing the transaction id leaves the script unchanged for later
            // use.
            Bytes segment = reply.segments[i];
            if (i == 0 && reply.echo_transaction_id && segment.size() >= 2) {
                segment[0] = request[0];
                segment[1] = request[1];
            }
            std::size_t sent = 0;
            while (sent < segment.size()) {
                // MSG_NOSIGNAL makes a send to a client that has gone away fail with an error
                // instead of raising SIGPIPE in the test process.
                const ssize_t n = ::send(conn, segment.data() + sent, segment.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
        // Returning from serve makes run() close the connection and count it as ended.
        if (reply.close_after) return;
    }
}

}  // namespace velmora::test
