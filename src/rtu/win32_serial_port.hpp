#pragma once

#include <memory>
#include <string>

#include "rtu/serial_port.hpp"

namespace velmora {

// A COM port opened through the Win32 communications API: 8E1, no flow control, 0.05 s read
// and 1.0 s write time-outs, the same behaviour and texts as the termios port.
class Win32SerialPort : public SerialPort {
public:
    static constexpr double READ_TIMEOUT_S = 0.05;
    static constexpr double WRITE_TIMEOUT_S = 1.0;

    // Opens `device` ("COM5", or a full "\\.\COM5") at `baud_rate`; SerialError when it is
    // missing, in use or not a serial port, or when the rate is not one the port offers.
    static std::unique_ptr<Win32SerialPort> open(const std::string& device, int baud_rate);

    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    std::size_t in_waiting() override;
    std::vector<std::uint8_t> read(std::size_t n) override;
    void write(std::span<const std::uint8_t> data) override;
    void drain() override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    int baudrate() const override { return baud_rate_; }
    void set_baudrate(int baud_rate) override;
    bool is_open() const override { return handle_ != nullptr; }
    std::string name() const override { return device_; }
    void close() override;

    // Whether `baud_rate` is one of the rates this port sets (the same table as on Linux).
    static bool supports_rate(int baud_rate);

private:
    // `handle` is the port's HANDLE, `lock` the named object that marks it in use.
    Win32SerialPort(std::string device, void* handle, void* lock, int baud_rate);

    void require_open(const char* what);
    // A SerialError with the text for the Windows code `error`; when the code says the device
    // has gone, the handle is closed at once and the error is a SerialDisconnectedError.
    [[noreturn]] void fail(const std::string& what, unsigned long error);
    // Asks the driver for the port's state; fails as above when the device has gone. What a
    // read or write that came back short does: a vanished port there looks like a silent one.
    void check_still_there(const char* what);
    void release();

    std::string device_;
    void* handle_;
    void* lock_;
    int baud_rate_;
    // The code with which the device went away; every later call reports it again, until
    // close() is called.
    unsigned long gone_error_ = 0;
};

}  // namespace velmora
