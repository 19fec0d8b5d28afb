// The only file that includes termios and the tty ioctls: everything above it sees a SerialPort.
#include "rtu/posix_serial_port.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/os_error_text.hpp"
#include "common/timing.hpp"

namespace velmora {

namespace {

struct SpeedEntry {
    int rate;
    speed_t speed;
};

constexpr SpeedEntry SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},         {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// The text for a device this user may not open: the usual fix is membership of the group that
// owns the device (dialout on Debian and Ubuntu), read from the device itself.
std::string permission_text(const std::string& device, int error) {
    std::string text = "No se pudo abrir el puerto " + device + ": " + os_error_text(error) + ".";
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return text;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    while (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || info.st_gid == 0 || (info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return text + " Su usuario no tiene permiso de lectura y escritura sobre " + device + ".";
    }
    const std::string name = found->gr_name;
    return text + " El dispositivo pertenece al grupo " + name +
           ": agregue su usuario a ese grupo con \"sudo usermod -aG " + name +
           " $USER\" y vuelva a iniciar sesion para que el cambio tenga efecto.";
}

bool speed_of(int rate, speed_t& speed) {
    for (const auto& entry : SPEEDS) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Milliseconds left until `deadline`, rounded up so that poll never wakes early.
int ms_until(double deadline) {
    const double left = deadline - monotonic_s();
    if (left <= 0.0) return 0;
    return static_cast<int>(std::ceil(left * 1000.0));
}

// 8E1 raw: no echo, no line editing, no character translation, no signals, no XON/XOFF,
// no RTS/CTS. Parity errors are not checked on input: a damaged byte keeps its place in
// the frame and the frame's CRC rejects it. VMIN/VTIME are 0 because reads wait in poll.
void make_8e1_raw(termios& tio, speed_t speed) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                          IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    tio.c_cflag |= static_cast<tcflag_t>(CS8 | PARENB | CLOCAL | CREAD);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

// Whether the device took every setting asked for. Parity is left out of the comparison:
// a pseudo-terminal has no UART and the kernel drops PARENB on it.
bool took_effect(const termios& wanted, const termios& actual) {
    constexpr tcflag_t parity_bits = PARENB | PARODD | CMSPAR;
    return wanted.c_iflag == actual.c_iflag && wanted.c_oflag == actual.c_oflag && wanted.c_lflag == actual.c_lflag &&
           (wanted.c_cflag & ~parity_bits) == (actual.c_cflag & ~parity_bits) &&
           cfgetospeed(&wanted) == cfgetospeed(&actual) && cfgetispeed(&wanted) == cfgetispeed(&actual) &&
           wanted.c_cc[VMIN] == actual.c_cc[VMIN] && wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}

// Applies `wanted` and checks what the device really took. tcsetattr succeeds when any one
// change was made and, on a pseudo-terminal, may report EINVAL when the dropped parity was
// the only change asked for, so the settings read back are what decides. Returns 0 or errno.
int apply_settings(int fd, const termios& wanted) {
    int rc;
    do {
        rc = tcsetattr(fd, TCSANOW, &wanted);
    } while (rc != 0 && errno == EINTR);
    const int set_error = rc != 0 ? errno : 0;
    if (set_error != 0 && set_error != EINVAL) return set_error;
    termios actual{};
    if (tcgetattr(fd, &actual) != 0) return errno;
    if (took_effect(wanted, actual)) return 0;
    return set_error != 0 ? set_error : EINVAL;
}

}  // namespace

bool PosixSerialPort::supports_rate(int baud_rate) {
    speed_t speed;
    return speed_of(baud_rate, speed);
}

std::unique_ptr<PosixSerialPort> PosixSerialPort::open(const std::string& device, int baud_rate) {
    speed_t speed;
    if (!speed_of(baud_rate, speed))
        throw SerialError("Velocidad no admitida por el puerto " + device + ": " + std::to_string(baud_rate));

    // O_NONBLOCK: opening must not wait for a carrier; every later wait is a poll with its
    // own time-out. O_NOCTTY: the port must never become this process's terminal.
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) throw SerialError(permission_text(device, error));
        throw SerialError("No se pudo abrir el puerto " + device + ": " + os_error_text(error));
    }
    // Two programs writing on one bus would interleave their frames: hold an advisory lock
    // for as long as the port is open.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw SerialError("El puerto " + device + " esta en uso por otro programa: " + os_error_text(error));
        throw SerialError("No se pudo abrir el puerto " + device + ": " + os_error_text(error));
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        throw SerialError("El dispositivo " + device + " no es un puerto serie: " + os_error_text(error));
    }
    make_8e1_raw(tio, speed);
    if (const int error = apply_settings(fd, tio); error != 0) {
        ::close(fd);
        throw SerialError("No se pudo configurar el puerto " + device + " a " + std::to_string(baud_rate) +
                          " baudios 8E1: " + os_error_text(error));
    }
    return std::unique_ptr<PosixSerialPort>(new PosixSerialPort(device, fd, baud_rate));
}

PosixSerialPort::PosixSerialPort(std::string device, int fd, int baud_rate)
    : device_(std::move(device)), fd_(fd), baud_rate_(baud_rate) {}

PosixSerialPort::~PosixSerialPort() { close(); }

void PosixSerialPort::close() {
    gone_error_ = 0;
    if (fd_ < 0) return;
    // No retry on EINTR: Linux releases the descriptor whatever close returns.
    ::close(fd_);
    fd_ = -1;
}

void PosixSerialPort::require_open(const char* what) {
    if (fd_ < 0 && gone_error_ != 0) fail(what, gone_error_);
    if (fd_ < 0) throw SerialError(std::string("El puerto ") + device_ + " esta cerrado (" + what + ")");
}

void PosixSerialPort::fail(const std::string& what, int error) {
    if (error == EIO || error == ENXIO || error == ENODEV) {
        // Nothing will ever come through this descriptor again. Closing it now releases the
        // device's lock and lets the next job open the adapter afresh when it is back.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        gone_error_ = error;
        throw SerialDisconnectedError("El puerto " + device_ + " ya no responde (" + what +
                                      "), dispositivo desconectado?: " + os_error_text(error));
    }
    throw SerialError("Error en el puerto " + device_ + " (" + what + "): " + os_error_text(error));
}

std::size_t PosixSerialPort::in_waiting() {
    require_open("bytes en espera");
    // A hung-up tty (adapter unplugged, pseudo-terminal master closed) still answers FIONREAD
    // with 0, which would look like a silent card: ask poll for the hang-up first.
    pollfd pfd{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) fail("bytes en espera", errno);
    if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) fail("bytes en espera", EIO);
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) fail("bytes en espera", errno);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::vector<std::uint8_t> PosixSerialPort::read(std::size_t n) {
    require_open("lectura");
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    const double deadline = monotonic_s() + READ_TIMEOUT_S;
    while (got < n) {
        pollfd pfd{fd_, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            fail("lectura", errno);
        }
        if (rc == 0) break;  // read time-out: return what arrived
        if (!(pfd.revents & POLLIN)) fail("lectura", EIO);
        const ssize_t r = ::read(fd_, out.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fail("lectura", errno);
        }
        // poll said readable and the tty gave nothing: the device has gone away.
        if (r == 0) fail("lectura", EIO);
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

void PosixSerialPort::write(std::span<const std::uint8_t> data) {
    require_open("escritura");
    std::size_t sent = 0;
    const double deadline = monotonic_s() + WRITE_TIMEOUT_S;
    while (sent < data.size()) {
        const ssize_t w = ::write(fd_, data.data() + sent, data.size() - sent);
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EINTR && errno != EAGAIN) fail("escritura", errno);
        if (w < 0 && errno == EINTR) continue;
        const int wait_ms = ms_until(deadline);
        if (wait_ms <= 0)
            throw SerialError("Tiempo de escritura agotado en el puerto " + device_ + ": " + os_error_text(ETIMEDOUT));
        pollfd pfd{fd_, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, wait_ms);
        if (rc < 0 && errno != EINTR) fail("escritura", errno);
        if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) fail("escritura", EIO);
    }
}

void PosixSerialPort::drain() {
    require_open("vaciado");
    int rc;
    do {
        rc = ::tcdrain(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) fail("vaciado", errno);
}

void PosixSerialPort::reset_input_buffer() {
    require_open("descarte de entrada");
    if (::tcflush(fd_, TCIFLUSH) != 0) fail("descarte de entrada", errno);
}

void PosixSerialPort::reset_output_buffer() {
    require_open("descarte de salida");
    if (::tcflush(fd_, TCOFLUSH) != 0) fail("descarte de salida", errno);
}

void PosixSerialPort::set_baudrate(int baud_rate) {
    require_open("cambio de velocidad");
    speed_t speed;
    if (!speed_of(baud_rate, speed))
        throw SerialError("Velocidad no admitida por el puerto " + device_ + ": " + std::to_string(baud_rate));
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) fail("cambio de velocidad", errno);
    make_8e1_raw(tio, speed);
    if (const int error = apply_settings(fd_, tio); error != 0) fail("cambio de velocidad", error);
    baud_rate_ = baud_rate;
}

}  // namespace velmora
