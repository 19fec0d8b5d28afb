#include "rtu/capturing_serial_port.hpp"

#include <utility>

#include "common/errors.hpp"
#include "common/timing.hpp"

namespace velmora {

CapturingSerialPort::CapturingSerialPort(std::unique_ptr<SerialPort> inner, TrafficLog& log)
    : inner_(std::move(inner)), log_(log), splitter_(log) {}

CapturingSerialPort::~CapturingSerialPort() {
    if (log_.enabled()) splitter_.flush();
}

bool CapturingSerialPort::capturing() {
    if (log_.enabled()) return true;
    splitter_.reset();
    return false;
}

std::vector<std::uint8_t> CapturingSerialPort::read(std::size_t n) {
    std::vector<std::uint8_t> bytes = inner_->read(n);
    if (capturing()) splitter_.received(bytes, monotonic_s());
    return bytes;
}

void CapturingSerialPort::write(std::span<const std::uint8_t> data) {
    if (!capturing()) {
        inner_->write(data);
        return;
    }
    const double t = monotonic_s();
    inner_->write(data);
    splitter_.sent(data, t);
}

void CapturingSerialPort::reset_input_buffer() {
    if (capturing()) {
        // What the reset would throw away is what a technician wants to see: a reply that came
        // too late, a second copy, the echo of a broadcast. A failure here is left for the
        // reset itself to report.
        try {
            const std::size_t waiting = inner_->in_waiting();
            if (waiting > 0) splitter_.received(inner_->read(waiting), monotonic_s());
        } catch (const SerialError&) {
        }
        splitter_.flush();
    }
    inner_->reset_input_buffer();
}

void CapturingSerialPort::set_baudrate(int baud_rate) {
    if (capturing()) splitter_.flush();
    inner_->set_baudrate(baud_rate);
}

void CapturingSerialPort::close() {
    if (capturing()) splitter_.flush();
    inner_->close();
}

void CapturingSerialPort::reply_wait_timed_out() {
    inner_->reply_wait_timed_out();
    if (capturing()) splitter_.give_up();
}

std::unique_ptr<SerialPort> CapturingSerialFacility::open(const std::string& device, int baud_rate) {
    return std::make_unique<CapturingSerialPort>(inner_.open(device, baud_rate), log_);
}

}  // namespace velmora
