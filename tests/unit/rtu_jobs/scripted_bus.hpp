#pragma once

// A scripted RS-485 bus behind the SerialPort interface: cards that answer FC15 and FC03
// with real frames (so the real bus operations and reply locator run), and faults that
// happen on cue. Only for making a fault happen at a chosen request.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "rtu/frames.hpp"
#include "rtu/serial_port.hpp"

namespace velmora::test {

enum class Reply {
    Confirm,    // the card answers as a healthy card does
    Exception,  // exception reply, code 4 (slave device failure)
    Silent,     // no answer: the reply locator runs into its deadline
};

struct ScriptedCard {
    int baud_code = 3;                 // 9600; the card hears only frames at its rate
    unsigned coils = 0;                // current relay mask
    std::vector<unsigned> writes;      // every FC15 mask the card applied
    int register_reads = 0;            // FC03 reads of register 8 that it answered
    std::optional<int> reported_code;  // overrides the code it reports in register 8
    bool hears_broadcast = true;
    std::deque<Reply> script;  // replies to the next requests; Confirm when empty
};

// The bus state, shared by the test thread and the job thread.
class ScriptedBus {
public:
    std::mutex mutex;
    std::map<int, ScriptedCard> cards;
    std::vector<std::vector<std::uint8_t>> frames;  // every frame written, CRC included

    // Faults.
    std::string open_error;                // non-empty: open() raises SerialError with it
    bool open_raises_logic_error = false;  // open() raises an error of no known kind
    int vanish_after_frames = -1;          // after this many frames every operation raises
    bool set_baudrate_fails = false;
    std::function<void(const std::vector<std::uint8_t>&)> on_frame;  // job thread, no lock held

    int opens = 0;

    void add_cards(std::initializer_list<int> ids) {
        std::lock_guard lock(mutex);
        for (int id : ids) cards[id];
    }
    ScriptedCard card(int id) {
        std::lock_guard lock(mutex);
        return cards.at(id);
    }
    void script(int id, std::initializer_list<Reply> replies) {
        std::lock_guard lock(mutex);
        for (Reply r : replies) cards[id].script.push_back(r);
    }
    std::size_t frame_count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    bool vanished_locked() const {
        return vanish_after_frames >= 0 && static_cast<int>(frames.size()) >= vanish_after_frames;
    }
};

class ScriptedPort : public SerialPort {
public:
    ScriptedPort(std::shared_ptr<ScriptedBus> bus, std::string name, int baud)
        : bus_(std::move(bus)), name_(std::move(name)), baud_(baud) {}

    std::size_t in_waiting() override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
        return rx_.size();
    }
    std::vector<std::uint8_t> read(std::size_t n) override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
        std::vector<std::uint8_t> out;
        while (n-- > 0 && !rx_.empty()) {
            out.push_back(rx_.front());
            rx_.pop_front();
        }
        return out;
    }
    void write(std::span<const std::uint8_t> data) override {
        std::vector<std::uint8_t> frame(data.begin(), data.end());
        {
            std::lock_guard lock(bus_->mutex);
            check_locked();
            bus_->frames.push_back(frame);
            answer_locked(frame);
        }
        if (bus_->on_frame) bus_->on_frame(frame);
    }
    void drain() override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
    }
    void reset_input_buffer() override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
        rx_.clear();
    }
    void reset_output_buffer() override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
    }
    int baudrate() const override { return baud_; }
    void set_baudrate(int baud_rate) override {
        std::lock_guard lock(bus_->mutex);
        check_locked();
        if (bus_->set_baudrate_fails) throw SerialError("Could not configure port: (5, 'Input/output error')");
        baud_ = baud_rate;
    }
    bool is_open() const override { return open_; }
    std::string name() const override { return name_; }
    void close() override { open_ = false; }

private:
    void check_locked() const {
        if (!open_) throw SerialError("Attempting to use a port that is not open");
        if (bus_->vanished_locked()) throw SerialError("read failed: [Errno 5] Input/output error");
    }

    void reply_locked(std::vector<std::uint8_t> body) {
        for (std::uint8_t b : add_crc(body)) rx_.push_back(b);
    }

    void answer_locked(const std::vector<std::uint8_t>& frame) {
        if (frame.size() < 4 || !crc_ok(frame)) return;
        const int id = frame[0];
        const auto rate_code = RS485_BAUD_CODE(baud_);
        if (id == 0) {  // broadcast FC06 to register 8: every listening card takes the code
            if (frame[1] == FC_WRITE_SINGLE_REGISTER && frame[3] == BAUD_RATE_REGISTER)
                for (auto& [cid, card] : bus_->cards)
                    if (card.hears_broadcast && rate_code == card.baud_code) card.baud_code = frame[5];
            return;
        }
        auto it = bus_->cards.find(id);
        if (it == bus_->cards.end()) return;
        ScriptedCard& card = it->second;
        if (rate_code != card.baud_code) return;
        Reply reply = Reply::Confirm;
        if (!card.script.empty()) {
            reply = card.script.front();
            card.script.pop_front();
        }
        const std::uint8_t fc = frame[1];
        if (reply == Reply::Silent) return;
        if (reply == Reply::Exception) {
            reply_locked({static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(fc | EXCEPTION_BIT), 0x04});
            return;
        }
        if (fc == FC_WRITE_MULTIPLE_COILS && frame.size() == 10) {
            card.coils = frame[7];
            card.writes.push_back(frame[7]);
            reply_locked({static_cast<std::uint8_t>(id), fc, 0x00, 0x00, 0x00, 0x08});
        } else if (fc == FC_READ_HOLDING && frame.size() == 8) {
            ++card.register_reads;
            const int code = card.reported_code.value_or(card.baud_code);
            reply_locked({static_cast<std::uint8_t>(id), fc, 0x02, static_cast<std::uint8_t>(code >> 8),
                          static_cast<std::uint8_t>(code & 0xFF)});
        }
    }

    std::shared_ptr<ScriptedBus> bus_;
    std::string name_;
    int baud_;
    bool open_ = true;
    std::deque<std::uint8_t> rx_;
};

class ScriptedFacility : public SerialFacility {
public:
    explicit ScriptedFacility(std::shared_ptr<ScriptedBus> bus) : bus_(std::move(bus)) {}
    bool available() const override { return true; }
    std::vector<std::string> list_ports() override { return {"/dev/ttyFAKE0"}; }
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override {
        {
            std::lock_guard lock(bus_->mutex);
            ++bus_->opens;
            if (bus_->open_raises_logic_error) throw std::logic_error("estado interno roto");
            if (!bus_->open_error.empty()) throw SerialError(bus_->open_error);
            if (bus_->vanished_locked())
                throw SerialError("[Errno 2] could not open port " + device + ": No such file or directory");
        }
        return std::make_unique<ScriptedPort>(bus_, device, baud_rate);
    }

private:
    std::shared_ptr<ScriptedBus> bus_;
};

}  // namespace velmora::test
