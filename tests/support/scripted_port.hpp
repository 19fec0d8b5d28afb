#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "rtu/serial_port.hpp"

namespace velmora::testing {

// An in-memory port that delivers scripted chunks, one per in_waiting() call, so that a
// test decides exactly how the received bytes are split across the locator's turns. It
// journals every call, and a fault can be armed on any named call.
class ScriptedPort : public SerialPort {
public:
    explicit ScriptedPort(std::string name = "/dev/ttyFAKE0", int baud_rate = 9600)
        : name_(std::move(name)), baud_rate_(baud_rate) {}

    // Bytes that the bus delivers after each write, in chunks; an empty chunk is a turn
    // with nothing waiting.
    std::function<std::deque<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& request)> on_write;
    std::deque<std::vector<std::uint8_t>> chunks;
    std::vector<std::string> journal;
    std::vector<std::vector<std::uint8_t>> written;
    std::string fail_on;             // name of the call that raises SerialError
    std::function<void()> on_close;  // told before close() runs, fault or not
    bool open_ = true;

    std::size_t in_waiting() override {
        call("in_waiting");
        if (chunks.empty()) return 0;
        if (chunks.front().empty()) {
            chunks.pop_front();
            return 0;
        }
        return chunks.front().size();
    }
    std::vector<std::uint8_t> read(std::size_t n) override {
        call("read");
        if (chunks.empty() || n != chunks.front().size()) throw std::logic_error("read of bytes that were not waiting");
        std::vector<std::uint8_t> out = std::move(chunks.front());
        chunks.pop_front();
        return out;
    }
    void write(std::span<const std::uint8_t> data) override {
        call("write");
        written.emplace_back(data.begin(), data.end());
        if (on_write) {
            auto more = on_write(written.back());
            chunks.insert(chunks.end(), more.begin(), more.end());
        }
    }
    void drain() override { call("drain"); }
    void reset_input_buffer() override {
        call("reset_input");
        chunks.clear();
    }
    void reset_output_buffer() override { call("reset_output"); }
    int baudrate() const override { return baud_rate_; }
    void set_baudrate(int baud_rate) override {
        call("set_baudrate " + std::to_string(baud_rate));
        baud_rate_ = baud_rate;
    }
    bool is_open() const override { return open_; }
    std::string name() const override { return name_; }
    void close() override {
        if (on_close) on_close();
        open_ = false;
        call("close");
    }

private:
    void call(const std::string& what) {
        journal.push_back(what);
        if (!fail_on.empty() && what.rfind(fail_on, 0) == 0) throw SerialError("fallo simulado en " + what);
    }

    std::string name_;
    int baud_rate_;
};

}  // namespace velmora::testing
