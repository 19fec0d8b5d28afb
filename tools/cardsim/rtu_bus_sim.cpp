// The pseudo-terminal and termios calls of the virtual bus live only here: the bus reads the
// tool's line rate from the master side and nothing else in the simulator touches a tty.
#include "cardsim/rtu_bus_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "rtu/frames.hpp"

namespace velmora {

namespace {

// Silence that ends a frame when its length cannot be told from its header. A pseudo-terminal
// has no wire, so the scheduler's jitter sets a floor below which silence means nothing.
constexpr double SILENCE_FLOOR_S = 0.002;
// Once rx_ holds this many bytes, on_bytes stops storing more and marks the frame garbled, so it
// can only end on silence and be counted as a bad frame.
constexpr std::size_t MAX_FRAME = 256;  // the longest RTU frame

// Maps a termios speed constant back to bits per second by a linear search of the table. A speed
// not in the table gives 0, which makes char_time and frame_gap zero, and it no longer matches the
// nonzero rate of any reply that flush_due checks.
int speed_to_rate(speed_t speed) {
    static constexpr std::array<std::pair<speed_t, int>, 12> table = {{{B300, 300},
                                                                       {B600, 600},
                                                                       {B1200, 1200},
                                                                       {B2400, 2400},
                                                                       {B4800, 4800},
                                                                       {B9600, 9600},
                                                                       {B19200, 19200},
                                                                       {B38400, 38400},
                                                                       {B57600, 57600},
                                                                       {B115200, 115200},
                                                                       {B230400, 230400},
                                                                       {B460800, 460800}}};
    for (const auto& [s, r] : table)
        if (s == speed) return r;
    return 0;
}

// Used only to set the slave's starting speed in the constructor. Rates outside 1200..57600 take
// the default, so 300 and 115200 both become B115200.
speed_t rate_to_speed(int rate) {
    switch (rate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

// Request lengths by function code, as a slave tells where a frame ends without waiting for
// silence: fixed 8 bytes for the single-item functions, 9 + byte count for the multiple writes.
// nullopt: not known yet (or never, for other codes; those end on silence).
std::optional<std::size_t> expected_length(const std::vector<std::uint8_t>& rx) {
    // The function code is byte 1, so with fewer than two bytes the length cannot be judged yet.
    if (rx.size() < 2) return std::nullopt;
    switch (rx[1]) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
            return 8;
        case 0x0F:
        case 0x10:
            // The byte count sits at index 6, after address, code, two start bytes and two
            // quantity bytes. One coil byte gives 9 + 1 = 10, which matches the size checks in
            // process.
            if (rx.size() < 7) return std::nullopt;
            return 9 + static_cast<std::size_t>(rx[6]);
        default:
            return std::nullopt;
    }
}

// b[at] is the high byte and b[at + 1] the low byte: 0x00 0x80 reads as 128, and 0x01 0x00 as 256.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Sets the top bit of the function code to mark an exception, then add_crc appends the checksum.
// For example, id 5, fc 0x03 and code 0x02 give 05 83 02 followed by the CRC.
std::vector<std::uint8_t> exception_reply(std::uint8_t id, std::uint8_t fc, std::uint8_t code) {
    const std::array<std::uint8_t, 3> pdu = {id, static_cast<std::uint8_t>(fc | 0x80), code};
    return add_crc(pdu);
}

// duration_cast truncates toward zero when the double does not fall on a whole clock tick.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// master_fd_ is non-blocking, so a full pty buffer comes back here as an error instead of stalling
// the bus thread. Only EINTR is retried; any other failure or a zero-byte write adds the unsent
// remainder to lost.
void write_all_nonblocking(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t& lost) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The pty buffer is full: nobody reads the port. A real adapter overruns the same way.
            lost += n;
            return;
        }
        // Advance past what the kernel took: after a short write of 3 of 10 bytes, the loop
        // retries the remaining 7.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

// Every id and the rate are checked before any descriptor is opened, so a bad argument throws with
// nothing to close. Every card starts at the bus rate's code, so all of them hear the tool from
// the start.
RtuBusSim::RtuBusSim(std::vector<int> ids, int baud_rate) {
    const auto code = RS485_BAUD_CODE(baud_rate);
    if (!code) throw std::invalid_argument("unsupported bus rate " + std::to_string(baud_rate));
    if (ids.empty()) throw std::invalid_argument("a bus needs at least one card");
    for (int id : ids) {
        // Id 0 is kept out because process treats address 0 as a broadcast.
        if (id < 1 || id > 31) throw std::invalid_argument("slave id out of 1..31: " + std::to_string(id));
        // cards_ is keyed by id, so count finds an id that was already added.
        if (cards_.count(id)) throw std::invalid_argument("duplicate slave id " + std::to_string(id));
        Card card;
        card.state.id = id;
        card.state.baud_code = *code;
        cards_.emplace(id, card);
    }
    bus_baud_ = baud_rate;

    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of any child processes.
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    // Both calls must succeed before the slave side can be opened. errno is saved first because
    // close may overwrite it.
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) {
        const int err = errno;
        ::close(master_fd_);
        throw std::runtime_error(std::string("grantpt/unlockpt: ") + std::strerror(err));
    }
    std::array<char, 128> name{};
    // slave_path_ is the device path the tool under test opens as its serial port.
    if (::ptsname_r(master_fd_, name.data(), name.size()) != 0) {
        ::close(master_fd_);
        throw std::runtime_error("ptsname_r failed");
    }
    slave_path_ = name.data();

    // Holding the slave open ourselves keeps the pty alive while the tool closes and reopens
    // its port: with no slave open, the master would read EIO and poll would report hang-up.
    slave_keep_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keep_fd_ < 0) {
        ::close(master_fd_);
        throw std::runtime_error("cannot open " + slave_path_);
    }
    // Raw bytes at the bus rate until the tool sets its own settings: no echo, no line editing.
    termios tio{};
    // If tcgetattr fails, the slave keeps its default settings and construction still goes on.
    if (::tcgetattr(slave_keep_fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        // CLOCAL ignores modem control lines and CREAD enables the receiver. Without CREAD a tty
        // discards incoming bytes.
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, rate_to_speed(baud_rate));
        ::cfsetospeed(&tio, rate_to_speed(baud_rate));
        ::tcsetattr(slave_keep_fd_, TCSANOW, &tio);
    }
    // Both the read in run and the write in flush_due rely on this flag to return at once instead
    // of blocking.
    const int flags = ::fcntl(master_fd_, F_GETFL);
    ::fcntl(master_fd_, F_SETFL, flags | O_NONBLOCK);

    // The destructor writes to this eventfd to wake run's ppoll. Without it, the thread could
    // sleep for up to one second before it notices stop_.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        ::close(slave_keep_fd_);
        ::close(master_fd_);
        throw std::runtime_error("eventfd failed");
    }
    // The thread starts last, once every descriptor exists, because run uses master_fd_ and
    // wake_fd_ at once.
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under mu_ and then the eventfd is written, so run leaves at the top of its next
// loop. The descriptors are closed only after join, since the thread still uses them until then.
RtuBusSim::~RtuBusSim() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    ::close(slave_keep_fd_);
    ::close(master_fd_);
}

// Copies are taken under mu_, so a caller gets a consistent snapshot while the bus thread keeps
// changing the cards.
std::vector<RtuCardState> RtuBusSim::cards() const {
    std::lock_guard lk(mu_);
    std::vector<RtuCardState> out;
    for (const auto& [id, card] : cards_) out.push_back(card.state);
    return out;
}

std::optional<RtuCardState> RtuBusSim::card(int id) const {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it == cards_.end()) return std::nullopt;
    return it->second.state;
}

int RtuBusSim::bus_baud() const {
    std::lock_guard lk(mu_);
    return bus_baud_;
}

// Returned by value under the lock, so the counters cannot change while the caller reads them.
RtuBusStats RtuBusSim::stats() const {
    std::lock_guard lk(mu_);
    return stats_;
}

void RtuBusSim::set_write_log(bool on) {
    std::lock_guard lk(mu_);
    log_on_ = on;
}

std::vector<RtuAppliedWrite> RtuBusSim::write_log() const {
    std::lock_guard lk(mu_);
    return log_;
}

void RtuBusSim::clear_write_log() {
    std::lock_guard lk(mu_);
    log_.clear();
}

// An unknown id is ignored without error; every per-card setter below behaves the same way.
void RtuBusSim::set_coils(int id, std::uint8_t coils) {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.state.coils = coils;
}

// The rate is checked before the lock is taken, so an unsupported rate throws even for an id that
// is not on the bus.
void RtuBusSim::set_card_baud(int id, int baud_rate) {
    const auto code = RS485_BAUD_CODE(baud_rate);
    if (!code) throw std::invalid_argument("unsupported card rate " + std::to_string(baud_rate));
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.state.baud_code = *code;
}

void RtuBusSim::set_echo(bool on) {
    std::lock_guard lk(mu_);
    echo_ = on;
}

void RtuBusSim::set_stray_bytes(int count) {
    std::lock_guard lk(mu_);
    // For example, -5 becomes 0 and 5000 becomes 1024. stray then never allocates more than 1024
    // bytes per reply.
    stray_count_ = std::clamp(count, 0, 1024);
}

void RtuBusSim::set_foreign_frame(bool on) {
    std::lock_guard lk(mu_);
    foreign_frame_ = on;
}

void RtuBusSim::set_wire_time(bool on) {
    std::lock_guard lk(mu_);
    wire_time_ = on;
}

void RtuBusSim::set_card_faults(int id, const RtuCardFaults& faults) {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.faults = faults;
}

void RtuBusSim::set_silent(int id, bool silent) {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.faults.silent = silent;
}

void RtuBusSim::set_exception(int id, std::optional<std::uint8_t> code) {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.faults.exception_code = code;
}

void RtuBusSim::set_reported_code(int id, std::optional<std::uint16_t> code) {
    std::lock_guard lk(mu_);
    auto it = cards_.find(id);
    if (it != cards_.end()) it->second.faults.reported_code = code;
}

// Unlike the per-card fault setters, this switches corrupted CRCs on or off for all cards at once.
void RtuBusSim::set_bad_crc(bool on) {
    std::lock_guard lk(mu_);
    for (auto& [id, card] : cards_) card.faults.bad_crc = on;
}

void RtuBusSim::set_reply_delay(double seconds_) {
    std::lock_guard lk(mu_);
    // Negative delays become 0, and the same delay is copied into every card's faults.
    for (auto& [id, card] : cards_) card.faults.reply_delay_s = std::max(0.0, seconds_);
}

void RtuBusSim::drop_next_replies(int count) {
    std::lock_guard lk(mu_);
    // The new count replaces any that is left, and it never goes below zero. process uses up one
    // for each reply it builds, whichever card built it.
    drop_replies_ = std::max(0, count);
}

void RtuBusSim::ignore_next_requests(int count) {
    std::lock_guard lk(mu_);
    // The count is shared by all cards. Each addressed request that a card hears at its own rate
    // uses up one.
    ignore_requests_ = std::max(0, count);
}

// process calls the predicate with each complete frame while mu_ is held. Returning true drops the
// frame before any card hears it.
void RtuBusSim::set_lost_on_line(std::function<bool(const std::vector<std::uint8_t>&)> lost) {
    std::lock_guard lk(mu_);
    lost_on_line_ = std::move(lost);
}

// process copies the callback under mu_ and calls it after the lock is released, only for frames
// that reached a card.
void RtuBusSim::set_on_request(std::function<void()> callback) {
    std::lock_guard lk(mu_);
    on_request_ = std::move(callback);
}

// process, finish_rx_on_silence and notify_changed all call changes_.notify(), so a predicate on
// stats or card state is checked again after each frame.
bool RtuBusSim::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    return changes_.wait_for(pred, timeout);
}

void RtuBusSim::notify_changed() { changes_.notify(); }

// A Modbus RTU character is 11 bits on the wire. At 9600 baud that is about 1.146 ms; a rate of
// zero or less gives 0, which turns pacing off.
double RtuBusSim::char_time(int rate) const { return rate > 0 ? 11.0 / rate : 0.0; }

double RtuBusSim::frame_gap(int rate) const {
    // 3.5 characters between frames; above 19200 baud the Modbus serial line fixes it at 1.75 ms,
    // since 3.5 characters would be too short for the slaves' timers to tell apart.
    if (rate > 19200) return 0.00175;
    // At 9600 baud: 3.5 × 1.146 ms ≈ 4.01 ms. At 19200 baud it is ≈ 2.005 ms, and from 38400
    // upward it is the fixed 1.75 ms.
    return 3.5 * char_time(rate);
}

int RtuBusSim::line_rate() const {
    // TCGETS on a pty master answers with the slave's termios: the rate the tool has set.
    termios tio{};
    // Returns 0 when termios cannot be read, the same as an unknown speed.
    if (::tcgetattr(master_fd_, &tio) != 0) return 0;
    return speed_to_rate(::cfgetospeed(&tio));
}

// stray_seed_ keeps its state between calls, so each reply's noise carries on the sequence instead
// of repeating it.
std::vector<std::uint8_t> RtuBusSim::stray(int count) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // xorshift32: line noise that differs from byte to byte and from run to run of a test alike.
        stray_seed_ ^= stray_seed_ << 13;
        stray_seed_ ^= stray_seed_ >> 17;
        stray_seed_ ^= stray_seed_ << 5;
        // The top 8 bits of the state are used as the noise byte.
        out.push_back(static_cast<std::uint8_t>(stray_seed_ >> 24));
    }
    return out;
}

// out_ is ordered by due time, and flush_due always takes from its front. A rate of 0 marks bytes,
// such as echoes, that reach the tool whatever rate its port uses.
void RtuBusSim::schedule(Clock::time_point due, std::vector<std::uint8_t> bytes, int rate) {
    out_.emplace(due, Output{std::move(bytes), rate});
}

// At 9600 baud, 3 bytes starting at t are due at t + 1.146, t + 2.292 and t + 3.438 ms, so the
// tool receives them spread out as from a real wire.
void RtuBusSim::schedule_paced(Clock::time_point start, const std::vector<std::uint8_t>& bytes, int rate,
                               double char_s) {
    // Each byte reaches the far end when its stop bit is done: byte i at start + (i + 1) characters.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        schedule(start + seconds(char_s * static_cast<double>(i + 1)), {bytes[i]}, rate);
}

// Reads the line rate once for each chunk and copies the flags under mu_. It then feeds the bytes
// in one at a time, calling parse_rx after each, so a fixed-length frame completes on its last
// byte and any later bytes start a new frame.
void RtuBusSim::on_bytes(const std::uint8_t* data, std::size_t n, Clock::time_point now) {
    const int rate = line_rate();
    bool wire = false;
    bool echo = false;
    {
        std::lock_guard lk(mu_);
        wire = wire_time_;
        echo = echo_;
    }
    // Without wire time every byte counts as arriving at now, with no length on the wire.
    const double ch = wire ? char_time(rate) : 0.0;
    std::vector<std::uint8_t> echo_now;
    for (std::size_t i = 0; i < n; ++i) {
        Clock::time_point start;
        if (rx_.empty()) {
            // A frame may begin only once the line has been idle for 3.5 characters.
            start = wire ? std::max(now, line_idle_at_) : now;
            // The rate is fixed at the first byte; if the port rate changes partway through the
            // frame, the frame is garbled.
            rx_rate_ = rate;
            rx_garbled_ = false;
        } else {
            start = wire ? std::max(now, rx_last_end_) : now;
            if (rate != rx_rate_) rx_garbled_ = true;
        }
        rx_last_end_ = start + seconds(ch);
        // Extra bytes are dropped rather than stored, and the frame can then only end on silence
        // as a bad frame.
        if (rx_.size() >= MAX_FRAME) {
            rx_garbled_ = true;
        } else {
            rx_.push_back(data[i]);
        }
        // The tool hears its own bytes back. With wire time each byte echoes as it ends on the
        // wire; otherwise all the echoes of this chunk go out together at now.
        if (echo) {
            if (wire)
                schedule(rx_last_end_, {data[i]}, 0);
            else
                echo_now.push_back(data[i]);
        }
        parse_rx();
    }
    if (!echo_now.empty()) schedule(now, std::move(echo_now), 0);
}

// A frame is taken only when its expected length is known and reached exactly, it is not garbled,
// and its CRC checks. A frame that runs past its expected length never matches here and is judged
// on silence instead.
void RtuBusSim::parse_rx() {
    const auto len = expected_length(rx_);
    if (!len || rx_.size() != *len || rx_garbled_ || !crc_ok(rx_)) return;
    bool wire = false;
    {
        std::lock_guard lk(mu_);
        wire = wire_time_;
        ++stats_.frames;
    }
    // With wire time the card has the frame once its last byte is off the wire; it then needs
    // 3.5 quiet characters before it may answer (see process()).
    pending_.push_back(Pending{wire ? rx_last_end_ : Clock::now(), rx_last_end_, rx_, rx_rate_});
    // The tool's next frame may start no sooner than the frame gap after this one ends, about 4 ms
    // later at 9600 baud.
    if (wire) line_idle_at_ = rx_last_end_ + seconds(frame_gap(rx_rate_));
    rx_.clear();
}

// Runs from run once the line has been quiet long enough. It accepts any ungarbled frame of at
// least 4 bytes (address, code, CRC) with a good CRC, including codes whose length cannot be
// predicted; anything else counts as a bad frame.
void RtuBusSim::finish_rx_on_silence(Clock::time_point now) {
    const bool good = !rx_garbled_ && rx_.size() >= 4 && crc_ok(rx_);
    {
        std::lock_guard lk(mu_);
        if (good)
            ++stats_.frames;
        else
            ++stats_.bad_frames;
    }
    if (good) pending_.push_back(Pending{now, rx_last_end_, rx_, rx_rate_});
    rx_.clear();
    notify_changed();
}

// Under mu_, it decides which card hears the frame, changes that card's state and builds its
// reply. The reply bytes are shaped and scheduled after the lock is released; out_ and
// line_idle_at_ are used only by the bus thread.
void RtuBusSim::process(const Pending& frame, Clock::time_point now) {
    const std::vector<std::uint8_t>& f = frame.bytes;
    const std::uint8_t addr = f[0];
    const std::uint8_t fc = f[1];
    std::function<void()> callback;
    bool reached_card = false;
    std::vector<std::uint8_t> reply;
    double delay = 0.0;
    bool wire = false;
    bool bad_crc = false;
    int stray_count = 0;
    bool foreign = false;
    {
        std::lock_guard lk(mu_);
        wire = wire_time_;
        foreign = foreign_frame_;
        callback = on_request_;
        stray_count = stray_count_;
        // This check comes first, so a lost frame counts as neither unheard nor heard, and the
        // request callback does not fire.
        if (lost_on_line_ && lost_on_line_(f)) {
            // Noise ate the frame: no card heard it, the line stays quiet.
        } else if (addr == 0) {
            // Broadcast: every card that hears it acts on it and none answers.
            bool heard = false;
            // Every card that runs at the frame's rate acts on a broadcast. Only a baud-register
            // write and an exact 8-coil write change state; other heard broadcasts are ignored.
            for (auto& [id, card] : cards_) {
                if (card.faults.silent ||
                    RS485_BAUD_RATES[static_cast<std::size_t>(card.state.baud_code)] != frame.rate)
                    continue;
                heard = true;
                // No reply follows a broadcast, so the new rate takes effect at once, and
                // bus_baud_ follows it so that bus_baud() reports the new rate.
                if (fc == 0x06 && f.size() == 8 && be16(f, 2) == BAUD_RATE_REGISTER &&
                    be16(f, 4) < RS485_BAUD_RATES.size()) {
                    card.state.baud_code = be16(f, 4);
                    bus_baud_ = RS485_BAUD_RATES[be16(f, 4)];
                } else if (fc == 0x0F && f.size() == 10 && be16(f, 2) == 0 && be16(f, 4) == 8 && f[6] == 1) {
                    card.state.coils = f[7];
                    ++card.state.writes;
                    if (log_on_) log_.push_back({id, f[7]});
                }
            }
            if (!heard) ++stats_.unheard_frames;
            reached_card = heard;
        } else {
            auto it = cards_.find(addr);
            // A missing or silent card does not count as unheard; the frame simply gets no answer.
            if (it == cards_.end() || it->second.faults.silent) {
                // Nobody with this id on the bus (or it is dead): the line stays quiet.
            } else if (RS485_BAUD_RATES[static_cast<std::size_t>(it->second.state.baud_code)] != frame.rate) {
                // At another rate the card's UART only sees framing errors and noise.
                ++stats_.unheard_frames;
            } else if (ignore_requests_ > 0) {
                --ignore_requests_;
                ++it->second.state.requests_ignored;
                reached_card = true;
            } else {
                reached_card = true;
                Card& card = it->second;
                RtuCardState& st = card.state;
                delay = card.faults.reply_delay_s;
                bad_crc = card.faults.bad_crc;
                // -1 means no rate change; only a valid write to the baud register sets it.
                int new_code = -1;
                // An exception fault overrides every function code, even requests that would
                // otherwise succeed.
                if (card.faults.exception_code) {
                    reply = exception_reply(addr, fc, *card.faults.exception_code);
                    ++st.exceptions;
                } else if (fc == 0x03) {
                    // Only a read of exactly the one baud register is served; any other read gets
                    // exception 0x02.
                    if (be16(f, 2) == BAUD_RATE_REGISTER && be16(f, 4) == 1) {
                        // reported_code lets a test make the card report a code that differs from
                        // the rate it actually uses.
                        const std::uint16_t value =
                            card.faults.reported_code.value_or(static_cast<std::uint16_t>(st.baud_code));
                        // One register, big-endian.
                        const std::array<std::uint8_t, 5> pdu = {addr, 0x03, 0x02,
                                                                 static_cast<std::uint8_t>(value >> 8),
                                                                 static_cast<std::uint8_t>(value & 0xFF)};
                        reply = add_crc(pdu);
                        ++st.reads;
                    } else {
                        reply = exception_reply(addr, fc, 0x02);
                        ++st.exceptions;
                    }
                } else if (fc == 0x0F) {
                    // Only start 0 with quantity 8 is accepted (else 0x02), and then only with a
                    // byte count of 1 (else 0x03).
                    if (be16(f, 2) != 0 || be16(f, 4) != 8) {
                        reply = exception_reply(addr, fc, 0x02);
                        ++st.exceptions;
                    } else if (f[6] != 1) {
                        reply = exception_reply(addr, fc, 0x03);
                        ++st.exceptions;
                    } else {
                        st.coils = f[7];
                        ++st.writes;
                        if (log_on_) log_.push_back({addr, f[7]});
                        // The reply to a coil write echoes address and count, not the data.
                        reply = add_crc(std::vector<std::uint8_t>(f.begin(), f.begin() + 6));
                    }
                } else if (fc == 0x06) {
                    // Only the baud register is writable, and its value must index
                    // RS485_BAUD_RATES, or the card answers 0x03.
                    if (be16(f, 2) != BAUD_RATE_REGISTER) {
                        reply = exception_reply(addr, fc, 0x02);
                        ++st.exceptions;
                    } else if (be16(f, 4) >= RS485_BAUD_RATES.size()) {
                        reply = exception_reply(addr, fc, 0x03);
                        ++st.exceptions;
                    } else {
                        reply = f;  // a single-register write is answered with its own request
                        new_code = be16(f, 4);
                    }
                } else {
                    // Any other function code gets exception 0x01.
                    reply = exception_reply(addr, fc, 0x01);
                    ++st.exceptions;
                }
                // The drop happens after the card state has changed, so a dropped coil or baud
                // write still takes effect on the card.
                if (drop_replies_ > 0) {
                    --drop_replies_;
                    ++st.replies_dropped;
                    reply.clear();
                }
                // A card answers at its old rate and switches afterwards.
                if (new_code >= 0) st.baud_code = new_code;
            }
        }
    }
    if (!reply.empty()) {
        if (bad_crc) {
            // Flipping bits in the last two bytes, the CRC, makes the tool see a checksum error on
            // an otherwise valid reply.
            reply[reply.size() - 2] ^= 0xFF;
            reply[reply.size() - 1] ^= 0x5A;
        }
        // Stray bytes come first, then any cross-talk frame, then the reply, all sent as one
        // burst.
        std::vector<std::uint8_t> bytes = stray(stray_count);
        if (foreign) {
            // Cross-talk: another card's acknowledgement of a coil write (ids wrap 31 -> 1).
            const std::array<std::uint8_t, 6> other = {
                static_cast<std::uint8_t>(addr % 31 + 1), 0x0F, 0x00, 0x00, 0x00, 0x08};
            // For example, address 31 gives 31 % 31 + 1 = 1, and address 5 gives 6.
            const std::vector<std::uint8_t> framed = add_crc(other);
            bytes.insert(bytes.end(), framed.begin(), framed.end());
        }
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        if (wire) {
            const double ch = char_time(frame.rate);
            // The reply starts no sooner than the frame gap after the request's last byte, plus
            // the card's delay. At 9600 baud, with no delay, an 8-byte reply starts 4.01 ms after
            // the request and ends about 9.17 ms after that.
            const auto start = std::max(now, frame.received + seconds(frame_gap(frame.rate))) + seconds(delay);
            schedule_paced(start, bytes, frame.rate, ch);
            const auto end = start + seconds(ch * static_cast<double>(bytes.size()));
            // When there is no reply delay, a request from the tool that overlaps the reply is
            // held back in on_bytes until this time.
            if (delay == 0.0) line_idle_at_ = std::max(line_idle_at_, end + seconds(frame_gap(frame.rate)));
        } else {
            // Without wire time, the whole burst is written in one piece once the delay has
            // passed.
            schedule(now + seconds(delay), std::move(bytes), frame.rate);
        }
    }
    // The callback runs outside mu_, so it may call the setters of this class.
    if (reached_card && callback) callback();
    notify_changed();
}

// Takes every output that is due. The line rate is read at most once per call, and only if a
// rate-bound output is due. The bytes that remain go out in one write, and lost counts both
// rate-mismatched bytes and those the pty refused.
void RtuBusSim::flush_due(Clock::time_point now) {
    // Returning early here skips the tcgetattr call when nothing is due.
    if (out_.empty() || out_.begin()->first > now) return;
    int rate = -1;
    std::vector<std::uint8_t> batch;
    std::uint64_t lost = 0;
    while (!out_.empty() && out_.begin()->first <= now) {
        Output& o = out_.begin()->second;
        // Rate-0 outputs, the echoes, skip the rate check.
        if (o.rate != 0) {
            if (rate < 0) rate = line_rate();
            // The tool switched its port to another rate meanwhile: its UART cannot decode the reply.
            if (o.rate != rate) {
                lost += o.bytes.size();
                out_.erase(out_.begin());
                continue;
            }
        }
        batch.insert(batch.end(), o.bytes.begin(), o.bytes.end());
        out_.erase(out_.begin());
    }
    if (!batch.empty()) write_all_nonblocking(master_fd_, batch.data(), batch.size(), lost);
    if (lost > 0) {
        std::lock_guard lk(mu_);
        stats_.lost_reply_bytes += lost;
    }
}

// The bus thread alone uses rx_, pending_, out_ and line_idle_at_, without locking. Each loop
// checks stop_, answers ready frames, writes due bytes and ends a frame on silence, then sleeps in
// ppoll until input arrives or the nearest deadline comes, at most one second away.
void RtuBusSim::run() {
    std::array<std::uint8_t, 512> buf{};
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (stop_) return;
        }
        auto now = Clock::now();
        while (!pending_.empty() && pending_.front().ready <= now) {
            // The frame is copied before erase, because erase would leave a reference to the front
            // invalid.
            const Pending frame = pending_.front();
            pending_.erase(pending_.begin());
            process(frame, now);
        }
        flush_due(now);

        Clock::time_point next = now + std::chrono::seconds(1);
        if (!rx_.empty()) {
            // The threshold is the larger of the 2 ms floor and the frame gap. At 9600 baud the
            // gap of 4.01 ms wins; at 115200 the 2 ms floor beats the fixed 1.75 ms.
            const auto silence_end = rx_last_end_ + seconds(std::max(SILENCE_FLOOR_S, frame_gap(rx_rate_)));
            if (now >= silence_end) {
                finish_rx_on_silence(now);
                // Loops at once, so the frame just queued is answered on the next pass without
                // sleeping.
                continue;
            }
            next = std::min(next, silence_end);
        }
        if (!pending_.empty()) next = std::min(next, pending_.front().ready);
        if (!out_.empty()) next = std::min(next, out_.begin()->first);

        // A deadline already past gives a zero timeout, so ppoll returns at once.
        const auto wait = std::max(next - now, Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        std::array<pollfd, 2> fds = {{{master_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        const int rc = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (rc < 0) continue;  // EINTR: re-evaluate the deadlines
        // Reading the eventfd clears its counter so it stops reporting POLLIN. Whether to stop is
        // decided at the top of the loop.
        if (fds[1].revents & POLLIN) {
            std::uint64_t v = 0;
            while (::read(wake_fd_, &v, sizeof v) < 0 && errno == EINTR) {
            }
        }
        if (fds[0].revents & POLLIN) {
            // Reads up to 512 bytes at a time and timestamps them after the read. EAGAIN or an
            // error returns no bytes and is ignored.
            const ssize_t got = ::read(master_fd_, buf.data(), buf.size());
            if (got > 0) on_bytes(buf.data(), static_cast<std::size_t>(got), Clock::now());
        }
    }
}

}  // namespace velmora
