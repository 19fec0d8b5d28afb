#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/traffic_log.hpp"
#include "rtu/rtu_traffic_splitter.hpp"
#include "rtu/serial_port.hpp"

namespace velmora {

// A serial port that records its traffic: every frame written and every byte read, cut as
// the reply locator sees them (RtuTrafficSplitter). Before the port discards its input it
// reads what is waiting, so late replies and the echo of a broadcast show up too. With the
// capture switched off every call goes straight through.
class CapturingSerialPort : public SerialPort {
public:
    CapturingSerialPort(std::unique_ptr<SerialPort> inner, TrafficLog& log);
    ~CapturingSerialPort() override;

    std::size_t in_waiting() override { return inner_->in_waiting(); }
    std::vector<std::uint8_t> read(std::size_t n) override;
    void write(std::span<const std::uint8_t> data) override;
    void drain() override { inner_->drain(); }
    void reset_input_buffer() override;
    void reset_output_buffer() override { inner_->reset_output_buffer(); }
    int baudrate() const override { return inner_->baudrate(); }
    void set_baudrate(int baud_rate) override;
    bool is_open() const override { return inner_->is_open(); }
    std::string name() const override { return inner_->name(); }
    void close() override;
    void reply_wait_timed_out() override;

    SerialPort& inner() { return *inner_; }

private:
    // Whether to record this call; forgets the held bytes when the capture was switched off.
    bool capturing();

    std::unique_ptr<SerialPort> inner_;
    TrafficLog& log_;
    RtuTrafficSplitter splitter_;
};

// Opens capturing ports on top of another facility.
class CapturingSerialFacility : public SerialFacility {
public:
    CapturingSerialFacility(SerialFacility& inner, TrafficLog& log) : inner_(inner), log_(log) {}

    bool available() const override { return inner_.available(); }
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override;

private:
    SerialFacility& inner_;
    TrafficLog& log_;
};

}  // namespace velmora
