#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora {

class TcpTrafficTap;

// A connected TCP client socket. Every wait is bounded by a deadline that the caller gives,
// so that one deadline can cover a whole exchange however the card hands out its bytes.
// Every failure is an OsError carrying our own text (os_error_text) and the platform's code.
// The platform socket headers stay inside tcp_socket_posix.cpp and tcp_socket_win32.cpp (Winsock,
// started once for the program's life); the build takes the one of its platform.
class TcpSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves `host` and tries each address in turn, all of it by `deadline`: a numeric
    // address is converted at once, a name is resolved on a helper thread that is given up
    // (left to finish on its own) when the deadline passes.
    static std::unique_ptr<TcpSocket> connect(const std::string& host, int port, Clock::time_point deadline);

    ~TcpSocket();  // closes quietly if close() was not called
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Sends every byte by `deadline`.
    void send_all(std::span<const std::uint8_t> data, Clock::time_point deadline);

    // Whether the bytes asked for are likely there already: the rest of a reply whose first
    // part has arrived is read at once, and waited for only when it is not there yet.
    enum class Arrival : bool { awaited, likely_here };

    // Up to `out.size()` bytes from one receive, waiting until `deadline` at most; 0 means
    // that the peer closed the connection.
    std::size_t receive_some(std::span<std::uint8_t> out, Clock::time_point deadline,
                             Arrival arrival = Arrival::awaited);

    // Releases the socket; it counts as closed even when the platform reports a failure.
    void close();
    bool is_open() const { return handle_ >= 0; }

    // Told every buffer sent and received, and the close (the traffic capture); none by default.
    void set_tap(TcpTrafficTap* tap) { tap_ = tap; }

private:
    explicit TcpSocket(std::intptr_t handle) : handle_(handle) {}

    std::intptr_t handle_;
    TcpTrafficTap* tap_ = nullptr;
};

// Now plus `timeout_s`, never later than `limit` when there is one. NaN and negative
// time-outs mean "do not wait"; a day is far beyond any card's answer.
TcpSocket::Clock::time_point deadline_after(double timeout_s,
                                            TcpSocket::Clock::time_point limit = TcpSocket::Clock::time_point::max());

}  // namespace velmora
