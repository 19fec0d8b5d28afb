#pragma once
// A serial port in memory for the micro benchmarks: no device, no sleeps, only our own work.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtu/serial_port.hpp"

namespace velmora::bench {

// Hands over its whole buffer at the first look, so the locator finds the reply in its first
// turn and never sleeps: what is measured is the read and the scan.
class MemoryPort : public SerialPort {
public:
    std::vector<std::uint8_t> pending;
    std::size_t in_waiting() override { return pending.size(); }
    std::vector<std::uint8_t> read(std::size_t n) override {
        std::vector<std::uint8_t> out(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
    void write(std::span<const std::uint8_t>) override {}
    void drain() override {}
    void reset_input_buffer() override { pending.clear(); }
    void reset_output_buffer() override {}
    int baudrate() const override { return 115200; }
    void set_baudrate(int) override {}
    bool is_open() const override { return true; }
    std::string name() const override { return "memory"; }
    void close() override {}
};

}  // namespace velmora::bench
