#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/change_signal.hpp"

namespace velmora {

// Ground truth of one virtual card on the bus: what it really heard, applied and answered.
struct RtuCardState {
    int id = 0;
    std::uint8_t coils = 0;              // bit n = coil n = relay K(n+1)
    int baud_code = 3;                   // holding register 8
    std::uint64_t writes = 0;            // FC15 writes received and applied
    std::uint64_t reads = 0;             // FC03 reads served with a normal reply
    std::uint64_t exceptions = 0;        // requests answered with an exception reply
    std::uint64_t replies_dropped = 0;   // requests applied whose reply was lost
    std::uint64_t requests_ignored = 0;  // requests the card never heard (ignore switch)
};

// Bus-level counters, for tests that need to know a frame has been seen even when no card answers.
struct RtuBusStats {
    std::uint64_t frames = 0;            // frames with a good CRC seen on the line
    std::uint64_t bad_frames = 0;        // byte runs dropped for a bad CRC or an unknown shape
    std::uint64_t unheard_frames = 0;    // good frames sent at a line rate the addressed cards do not use
    std::uint64_t lost_reply_bytes = 0;  // reply bytes discarded because the port changed rate meanwhile
};

struct RtuAppliedWrite {
    int slave_id = 0;
    std::uint8_t mask = 0;
    bool operator==(const RtuAppliedWrite&) const = default;
};

// Faults of one card. A silent card is as good as unplugged: it hears nothing, applies nothing.
struct RtuCardFaults {
    bool silent = false;
    std::optional<std::uint8_t> exception_code;  // answer every request with this exception
    bool bad_crc = false;                        // replies carry a corrupted CRC
    double reply_delay_s = 0.0;                  // extra delay before the reply starts
    // Register 8 reads this instead of the code of the rate the card runs at: a card whose
    // stored code and running rate disagree (a code written but not applied, a wrong value).
    std::optional<std::uint16_t> reported_code;
};

// A virtual RS-485 bus on a pseudo-terminal with relay cards (ids 1..31) behind it.
// The tool opens slave_path() like any serial device. The cards answer only when the line rate
// set on that port equals their own rate, as real hardware would. A service thread does all the
// work; every accessor and switch is thread-safe.
class RtuBusSim {
public:
    using Clock = std::chrono::steady_clock;

    RtuBusSim(std::vector<int> ids, int baud_rate = 9600);
    ~RtuBusSim();
    RtuBusSim(const RtuBusSim&) = delete;
    RtuBusSim& operator=(const RtuBusSim&) = delete;

    const std::string& slave_path() const { return slave_path_; }

    // Ground truth.
    std::vector<RtuCardState> cards() const;
    std::optional<RtuCardState> card(int id) const;
    int bus_baud() const;  // rate the cards were started at or last switched to by broadcast
    RtuBusStats stats() const;
    void set_write_log(bool on);
    std::vector<RtuAppliedWrite> write_log() const;
    void clear_write_log();
    void set_coils(int id, std::uint8_t coils);
    // Puts one card at another rate, code and UART alike: the card that missed a broadcast
    // the others heard, or one that arrives from the factory at another rate.
    void set_card_baud(int id, int baud_rate);

    // Switches.
    void set_echo(bool on);           // the adapter hears its own transmission (half duplex)
    void set_stray_bytes(int count);  // garbage bytes on the line before every reply
    void set_foreign_frame(bool on);  // a valid FC15 reply of the next id on the line before every reply
    void set_wire_time(bool on);      // 11 bits per character, 3.5-character gaps (1.75 ms above 19200)
    void set_card_faults(int id, const RtuCardFaults& faults);
    void set_silent(int id, bool silent);
    void set_exception(int id, std::optional<std::uint8_t> code);
    void set_reported_code(int id, std::optional<std::uint16_t> code);
    void set_bad_crc(bool on);             // every card
    void set_reply_delay(double seconds);  // every card
    void drop_next_replies(int count);     // the card applies the request, its reply is lost
    void ignore_next_requests(int count);  // the card never hears the request
    // Frames (CRC included) for which `lost` returns true never reach their card, as if a burst
    // of noise had hit them on the line. Called on the service thread with the bus's lock held:
    // it must not call back into the bus.
    void set_lost_on_line(std::function<bool(const std::vector<std::uint8_t>& frame)> lost);

    // Called on the service thread after every frame that reached a card, before its reply is sent.
    void set_on_request(std::function<void()> callback);

    // Waits until pred() holds, re-testing after every change of the ground truth.
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

private:
    struct Card {
        RtuCardState state;
        RtuCardFaults faults;
    };
    struct Pending {
        Clock::time_point ready;     // when the card has the whole frame
        Clock::time_point received;  // wire end of its last byte
        std::vector<std::uint8_t> bytes;
        int rate = 0;
    };
    struct Output {
        std::vector<std::uint8_t> bytes;
        int rate = 0;  // 0: delivered whatever the port's rate (the adapter's own echo)
    };

    void run();
    int line_rate() const;
    void on_bytes(const std::uint8_t* data, std::size_t n, Clock::time_point now);
    void parse_rx();
    void finish_rx_on_silence(Clock::time_point now);
    void process(const Pending& frame, Clock::time_point now);
    void schedule(Clock::time_point due, std::vector<std::uint8_t> bytes, int rate);
    void schedule_paced(Clock::time_point start, const std::vector<std::uint8_t>& bytes, int rate, double char_s);
    void flush_due(Clock::time_point now);
    void notify_changed();
    double char_time(int rate) const;
    double frame_gap(int rate) const;
    std::vector<std::uint8_t> stray(int count);

    std::string slave_path_;
    int master_fd_ = -1;
    int slave_keep_fd_ = -1;
    int wake_fd_ = -1;

    mutable std::mutex mu_;
    std::map<int, Card> cards_;
    int bus_baud_ = 9600;
    RtuBusStats stats_;
    bool log_on_ = false;
    std::vector<RtuAppliedWrite> log_;
    bool echo_ = false;
    int stray_count_ = 0;
    bool foreign_frame_ = false;
    bool wire_time_ = false;
    int drop_replies_ = 0;
    int ignore_requests_ = 0;
    std::function<void()> on_request_;
    std::function<bool(const std::vector<std::uint8_t>&)> lost_on_line_;
    bool stop_ = false;

    // Service-thread state only.
    std::vector<std::uint8_t> rx_;
    int rx_rate_ = 0;
    bool rx_garbled_ = false;
    Clock::time_point rx_last_end_{};
    Clock::time_point line_idle_at_{};
    std::vector<Pending> pending_;
    std::multimap<Clock::time_point, Output> out_;
    std::uint32_t stray_seed_ = 0x2545F491u;

    ChangeSignal changes_;
    std::thread thread_;
};

}  // namespace velmora
