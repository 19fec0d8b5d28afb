// Socket calls of the tests' raw TCP peer are confined to this file.
#include "raw_tcp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "wait_readable.hpp"

namespace velmora::test {

RawTcpPeer::RawTcpPeer(int port) {
    // SOCK_CLOEXEC keeps the socket out of any child process the test spawns.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect");
    }
}

RawTcpPeer::~RawTcpPeer() { ::close(fd_); }

void RawTcpPeer::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test process.
        const ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("send");
        done += static_cast<std::size_t>(w);
    }
}

std::vector<std::uint8_t> RawTcpPeer::receive(std::size_t count, std::chrono::milliseconds timeout,
                                              std::vector<std::size_t>* chunks) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> out;
    // closed_ is sticky: once the peer has closed, later calls return at once with whatever was
    // gathered, possibly nothing.
    while (out.size() < count && !closed_) {
        if (!wait_readable(fd_, deadline)) break;
        std::uint8_t buf[256];
        // Capping the read at the missing byte count leaves later bytes queued, so chunk sizes
        // also stay within the request.
        const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero is an orderly close; a failed recv is also treated as closed so the loop cannot
        // spin on a broken socket.
        if (r <= 0) {
            closed_ = true;
            break;
        }
        out.insert(out.end(), buf, buf + r);
        if (chunks) chunks->push_back(static_cast<std::size_t>(r));
    }
    return out;
}

}  // namespace velmora::test
