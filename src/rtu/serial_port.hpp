#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// An open serial port: exactly what the bus operations and the reply locator need.
// Every failure is a SerialError with the facility's own text.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual std::size_t in_waiting() = 0;                        // bytes received and not yet read
    virtual std::vector<std::uint8_t> read(std::size_t n) = 0;   // up to n bytes, bounded by the read time-out
    virtual void write(std::span<const std::uint8_t> data) = 0;  // bounded by the 1.0 s write time-out
    virtual void drain() = 0;                                    // wait until written bytes have left
    virtual void reset_input_buffer() = 0;
    virtual void reset_output_buffer() = 0;
    virtual int baudrate() const = 0;
    virtual void set_baudrate(int baud_rate) = 0;
    virtual bool is_open() const = 0;
    virtual std::string name() const = 0;
    virtual void close() = 0;
    // Told by the reply locator that its deadline passed without a reply; a port that records
    // its traffic logs what arrived. Nothing to do for a plain port.
    virtual void reply_wait_timed_out() {}
};

// Lists and opens ports (8E1, no flow control, 0.05 s read and 1.0 s write time-outs).
class SerialFacility {
public:
    virtual ~SerialFacility() = default;
    // False when serial support could not be loaded on this machine; then nothing else is called.
    virtual bool available() const = 0;
    virtual std::vector<std::string> list_ports() = 0;
    virtual std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) = 0;
};

}  // namespace velmora
