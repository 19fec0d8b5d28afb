#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class TcpTrafficTap;

// A connected TCP client socket with one time-out for the connect and for every later send
// and receive. Every failure is an OsError carrying the platform's own text. The platform
// socket headers stay inside tcp_socket.cpp; a Winsock port is another .cpp behind this header.
class TcpSocket {
public:
    // Resolves `host` and tries each address in turn, each attempt bounded by `timeout_s`.
    static std::unique_ptr<TcpSocket> connect(const std::string& host, int port, double timeout_s);

    ~TcpSocket();  // closes quietly if close() was not called
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Sends every byte; each wait for room in the send buffer is bounded by the time-out.
    void send_all(std::span<const std::uint8_t> data);

    // Up to `max_size` bytes from one receive; an empty result means the peer closed.
    std::vector<std::uint8_t> receive(std::size_t max_size);

    // Releases the socket; it counts as closed even when the platform reports a failure.
    void close();
    bool is_open() const { return handle_ >= 0; }

    // Told every buffer sent and received, and the close (the traffic capture); none by default.
    void set_tap(TcpTrafficTap* tap) { tap_ = tap; }

private:
    TcpSocket(std::intptr_t handle, double timeout_s) : handle_(handle), timeout_s_(timeout_s) {}

    std::intptr_t handle_;
    double timeout_s_;
    TcpTrafficTap* tap_ = nullptr;
};

}  // namespace velmora
