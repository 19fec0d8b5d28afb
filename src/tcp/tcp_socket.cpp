// What both socket layers (tcp_socket_posix.cpp, tcp_socket_win32.cpp) share.
#include "tcp/tcp_socket.hpp"

#include <algorithm>

namespace velmora {

TcpSocket::Clock::time_point deadline_after(double timeout_s, TcpSocket::Clock::time_point limit) {
    // A NaN fails the comparison and becomes 0; the one-day cap keeps the duration_cast and the
    // addition within the clock's range.
    const double bounded = timeout_s > 0.0 ? std::min(timeout_s, 86400.0) : 0.0;
    const auto deadline = TcpSocket::Clock::now() + std::chrono::duration_cast<TcpSocket::Clock::duration>(
                                                        std::chrono::duration<double>(bounded));
    // With the default limit, time_point::max(), the computed deadline always wins: 0.05 s gives
    // now plus 50 ms.
    return std::min(deadline, limit);
}

}  // namespace velmora
