// Test fixture: the one test file that includes the pseudo-terminal and termios headers.
#include "support/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velmora::testing {

namespace {

// Seconds on the steady clock, which wall-clock changes cannot move, so the deadlines below only
// run forward.
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Reads errno when called, so it must come before anything else that can change errno.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

PtyPair::PtyPair() {
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal; O_CLOEXEC
    // keeps it out of child processes.
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) fail("posix_openpt");
    char name[128];
    // The slave can only be opened once grantpt and unlockpt have succeeded; ptsname_r then writes
    // its path into name.
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0 || ::ptsname_r(master_fd_, name, sizeof name) != 0) {
        // close may overwrite errno, so the failure's own errno is saved and restored before fail
        // reports it.
        const int error = errno;
        ::close(master_fd_);
        errno = error;
        fail("pseudo-terminal");
    }
    slave_path_ = name;
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::close_master() {
    // Setting -1 makes a second call, such as the destructor's after an explicit close_master, do
    // nothing.
    if (master_fd_ >= 0) ::close(master_fd_);
    master_fd_ = -1;
}

int PtyPair::slave_line_rate() const {
    termios tio{};
    if (::tcgetattr(master_fd_, &tio) != 0) fail("tcgetattr");
    // Through the master, tcgetattr sees the settings the tool gave the slave; the speed comes
    // back as a B constant and is mapped to bit/s here.
    switch (cfgetospeed(&tio)) {
        case B300:
            return 300;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

bool PtyPair::slave_parity_even() const {
    termios tio{};
    if (::tcgetattr(master_fd_, &tio) != 0) fail("tcgetattr");
    return (tio.c_cflag & PARENB) && !(tio.c_cflag & PARODD);
}

void PtyPair::write_master(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // write may take only part of the buffer, so the loop carries on from sent; an interrupted
        // call is retried.
        const ssize_t w = ::write(master_fd_, bytes.data() + sent, bytes.size() - sent);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("write on master");
        }
        sent += static_cast<std::size_t>(w);
    }
}

std::vector<std::uint8_t> PtyPair::read_master(std::size_t n, double timeout_s) {
    std::vector<std::uint8_t> out;
    const double deadline = now_s() + timeout_s;
    while (out.size() < n) {
        const double left = deadline - now_s();
        if (left <= 0) break;
        pollfd pfd{master_fd_, POLLIN, 0};
        // The cast drops the sub-millisecond part and the +1 keeps the timeout from becoming 0:
        // 0.4 ms left gives a 1 ms poll rather than a non-blocking one.
        const int rc = ::poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            fail("poll on master");
        }
        if (rc == 0) break;
        // POLLHUP alone: no slave has the port open at this moment; wait for it.
        if (!(pfd.revents & POLLIN)) {
            ::usleep(1000);
            continue;
        }
        std::uint8_t buf[512];
        // Reading no more than is still missing leaves later bytes for the next call: with n = 5
        // and 3 already in, at most 2 are read.
        const ssize_t r = ::read(master_fd_, buf, std::min(sizeof buf, n - out.size()));
        if (r < 0) {
            // EAGAIN and EIO, the latter reported by a master read while no slave is open, are
            // retried until the deadline ends the loop.
            if (errno == EINTR || errno == EAGAIN || errno == EIO) continue;
            fail("read on master");
        }
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

std::size_t PtyPair::master_waiting() const {
    int count = 0;
    if (::ioctl(master_fd_, FIONREAD, &count) != 0) fail("FIONREAD on master");
    return static_cast<std::size_t>(count);
}

bool wait_until(const std::function<bool()>& condition, double timeout_s) {
    const double deadline = now_s() + timeout_s;
    while (!condition()) {
        // At the deadline the condition is asked once more, so one that came true during the last
        // sleep still counts.
        if (now_s() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velmora::testing
