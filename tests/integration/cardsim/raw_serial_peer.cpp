// termios for the tests' raw peer of the virtual bus is confined to this file.
#include "raw_serial_peer.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "wait_readable.hpp"

namespace velmora::test {

namespace {

// Only these eight rates have a termios constant here; anything else, 14400 for example, throws
// invalid_argument.
speed_t to_speed(int rate) {
    switch (rate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            throw std::invalid_argument("rate");
    }
}

}  // namespace

RawSerialPeer::RawSerialPeer(std::string path, int rate) : path_(std::move(path)), rate_(rate) { open(); }

RawSerialPeer::~RawSerialPeer() { close(); }

void RawSerialPeer::open() {
    // Any previous descriptor is closed first, so open also serves as reopen without leaking the
    // old one.
    close();
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
    // The rate and raw mode are applied before the flush, so bytes queued under the old settings
    // are discarded.
    set_rate(rate_);
    ::tcflush(fd_, TCIOFLUSH);
}

void RawSerialPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RawSerialPeer::set_rate(int rate) {
    rate_ = rate;
    // A pty carries no parity bit, so the peer asks for none; only the rate matters to the bus.
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) throw std::runtime_error("tcgetattr");
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, to_speed(rate));
    ::cfsetospeed(&tio, to_speed(rate));
    ::tcsetattr(fd_, TCSANOW, &tio);
    // The tcsetattr result is not checked here; reading the settings back and comparing the output
    // speed decides whether the rate took effect.
    termios back{};
    ::tcgetattr(fd_, &back);
    if (::cfgetospeed(&back) != to_speed(rate)) throw std::runtime_error("rate not taken");
}

void RawSerialPeer::write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    // write may accept only part of the buffer, so the loop resumes from done until every byte has
    // gone out.
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(w);
    }
}

std::vector<std::uint8_t> RawSerialPeer::read_bytes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> out;
    while (out.size() < count) {
        if (!wait_readable(fd_, deadline)) break;
        std::uint8_t buf[256];
        // At most the bytes still missing are read, so anything beyond count stays queued for the
        // next call.
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
        if (r < 0 && errno == EINTR) continue;
        // r == 0 or a non-EINTR error throws; a timeout instead ends the loop and returns a short
        // vector.
        if (r <= 0) throw std::runtime_error("read failed");
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

}  // namespace velmora::test
