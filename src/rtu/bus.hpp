#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "common/timing.hpp"
#include "rtu/frames.hpp"
#include "rtu/serial_port.hpp"

namespace velmora {

inline constexpr double RESPONSE_TIMEOUT_S = 0.75;
inline constexpr double BAUD_SWITCH_WAIT_S = 0.075;

// Working assumption about the cards: a card answers a request within REPLY_HORIZON_S of it,
// or never. Cards answer within a few milliseconds; one slowed down by a busy firmware loop
// has been seen answering after the 0.75 s deadline, but never after this much.
inline constexpr double REPLY_HORIZON_S = 2.0;

// What the bus remembers of each card's replies from one exchange to the next. An FC15 ack
// carries no coil data, so the ack of one write is byte for byte the ack of any other write
// to that card: after a request whose reply is uncertain (it timed out, or the ack that came
// could have been an older request's), an ack that arrives within REPLY_HORIZON_S of it may
// belong to it. Only guarded with serial_lock held.
class ReplyGuard {
public:
    ReplyGuard();

    // Whether an ack of `slave_id` located at `now` can only belong to the request just sent.
    bool trusts(int slave_id, double now) const;
    // The request to `slave_id` sent at `sent_at` may still be answered.
    void mark_uncertain(int slave_id, double sent_at);
    // A trusted confirmation: no earlier reply of the card can still come.
    void clear(int slave_id);
    // Writes sent again because their ack could not be trusted, since the guard was made.
    std::uint64_t resends() const { return resends_; }
    void count_resend() { ++resends_; }

private:
    std::array<double, 256> last_uncertain_;
    std::uint64_t resends_ = 0;
};

// How long a card's prompt FC15 ack takes to be heard at `baud_rate`: the silence before it,
// its 8 characters on the wire and the card's own turnaround. What a switch-off is still given
// after a stop has used up its reply deadline.
inline constexpr double CARD_TURNAROUND_S = 0.010;
inline double fc15_reply_allowance_s(int baud_rate) {
    return baud_rate > 0 ? rtu_frame_gap_s(baud_rate) + 8 * rtu_char_time_s(baud_rate) + CARD_TURNAROUND_S
                         : RESPONSE_TIMEOUT_S;
}

// A write whose ack could not be trusted and whose wait for a trustworthy one a stop cut
// short: the card may or may not have applied it.
class UnconfirmedAckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A timed wait that a stop can cut short: waits up to `seconds`, true when it was cut short.
using StopWait = std::function<bool(double seconds)>;

// The bus operations. Each takes the open port; the caller holds serial_lock.
void set_serial_baud(SerialPort& port, int baud_rate, const SleepFn& sleep = sleep_s);
std::uint16_t read_holding_register(SerialPort& port, int slave_id, int register_address);
void broadcast_baud_change(SerialPort& port, int baud_rate);
void write_relay_mask(SerialPort& port, int slave_id, unsigned mask);
// The same write, confirmed only by an ack that cannot be a late reply to an earlier request
// (see ReplyGuard). When the ack that came cannot be trusted, waits until REPLY_HORIZON_S has
// passed since the request, discarding what arrives, and sends the same mask again; only the
// ack of that request confirms. `reply_timeout_s` is each request's reply deadline; `wait`
// is the wait before the repeat (a stop that cuts it short fails the write).
void write_relay_mask(SerialPort& port, int slave_id, unsigned mask, ReplyGuard& guard,
                      double reply_timeout_s = RESPONSE_TIMEOUT_S, const StopWait& wait = {});

}  // namespace velmora
