#pragma once

#include <optional>

#include "rtu/serial_port.hpp"

namespace velmora {

// A port that notes when a request has left and when the reply's last bytes were read, for
// the response time of one exchange: from the end of the drain (the request's last byte is
// on the wire) to the read that completed the reply the locator returned. The locator polls
// every millisecond, so the time is late by at most one poll step. Everything else passes
// straight through to the port it wraps; the decorator lives on the job's stack for one run.
class ResponseTimingPort : public SerialPort {
public:
    using Clock = double (*)();

    explicit ResponseTimingPort(SerialPort& port, Clock clock = nullptr);

    // The response time of the last exchange, once a read has followed its drain.
    std::optional<double> response_s() const;

    std::size_t in_waiting() override { return port_.in_waiting(); }
    std::vector<std::uint8_t> read(std::size_t n) override;
    void write(std::span<const std::uint8_t> data) override;
    void drain() override;
    void reset_input_buffer() override { port_.reset_input_buffer(); }
    void reset_output_buffer() override { port_.reset_output_buffer(); }
    int baudrate() const override { return port_.baudrate(); }
    void set_baudrate(int baud_rate) override { port_.set_baudrate(baud_rate); }
    bool is_open() const override { return port_.is_open(); }
    std::string name() const override { return port_.name(); }
    void close() override { port_.close(); }

private:
    SerialPort& port_;
    Clock clock_;
    double drained_at_ = 0.0;
    double read_at_ = 0.0;
    bool drained_ = false;
    bool read_ = false;
};

}  // namespace velmora
