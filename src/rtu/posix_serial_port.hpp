#pragma once

#include <memory>
#include <string>

#include "rtu/serial_port.hpp"

namespace velmora {

// A tty opened through termios: 8E1, no flow control, 0.05 s read and 1.0 s write
// time-outs. Works on USB adapters, on-board UARTs and pseudo-terminals alike.
class PosixSerialPort : public SerialPort {
public:
    static constexpr double READ_TIMEOUT_S = 0.05;
    static constexpr double WRITE_TIMEOUT_S = 1.0;

    // Opens `device` at `baud_rate`; SerialError when it is missing, busy or not a tty, or
    // when the rate has no line speed.
    static std::unique_ptr<PosixSerialPort> open(const std::string& device, int baud_rate);

    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    std::size_t in_waiting() override;
    std::vector<std::uint8_t> read(std::size_t n) override;
    void write(std::span<const std::uint8_t> data) override;
    void drain() override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    int baudrate() const override { return baud_rate_; }
    void set_baudrate(int baud_rate) override;
    bool is_open() const override { return fd_ >= 0; }
    std::string name() const override { return device_; }
    void close() override;

    // Whether `baud_rate` is a line speed this facility can set.
    static bool supports_rate(int baud_rate);

private:
    PosixSerialPort(std::string device, int fd, int baud_rate);

    void require_open(const char* what);
    // A SerialError with the text for `error`; when the error says the device has gone, the
    // descriptor is closed at once and the error is a SerialDisconnectedError.
    [[noreturn]] void fail(const std::string& what, int error);

    std::string device_;
    int fd_;
    int baud_rate_;
    // The error with which the device went away; every later call reports it again, until
    // close() is called.
    int gone_error_ = 0;
};

}  // namespace velmora
