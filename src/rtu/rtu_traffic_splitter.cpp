#include "rtu/rtu_traffic_splitter.hpp"

#include <algorithm>

#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"

namespace velmora {

namespace {

constexpr std::size_t EXCEPTION_FRAME_LENGTH = 5;
constexpr std::size_t BYTE_COUNTED_OVERHEAD = 5;  // address, code, count, CRC
// A partial echo shorter than this is just as likely noise.
constexpr std::size_t MIN_PARTIAL_ECHO = 2;

}  // namespace

void RtuTrafficSplitter::sent(std::span<const std::uint8_t> frame, double time_s) {
    flush();
    request_.assign(frame.begin(), frame.end());
    request_time_s_ = time_s;
    awaiting_ = false;
    slave_id_ = 0;
    normal_code_ = 0;
    exception_code_ = 0;
    if (frame.size() >= 2 && frame[0] != 0) {
        slave_id_ = frame[0];
        if (frame[1] == FC_READ_HOLDING) {
            awaiting_ = true;
            normal_code_ = FC_READ_HOLDING;
            normal_length_ = 0;
            window_ = FC03_SCAN_WINDOW;
        } else if (frame[1] == FC_WRITE_MULTIPLE_COILS) {
            awaiting_ = true;
            normal_code_ = FC_WRITE_MULTIPLE_COILS;
            normal_length_ = 8;
            window_ = FC15_SCAN_WINDOW;
        }
        if (awaiting_) exception_code_ = static_cast<std::uint8_t>(normal_code_ | EXCEPTION_BIT);
    }
    log_.append(TrafficChannel::Rtu, TrafficDirection::Tx, TrafficMark::Request, frame, time_s);
}

void RtuTrafficSplitter::received(std::span<const std::uint8_t> bytes, double time_s) {
    if (bytes.empty()) return;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    rx_time_.insert(rx_time_.end(), bytes.size(), time_s);
    if (awaiting_) {
        const auto [start, length] = locate();
        if (length != 0) {
            const std::size_t end = start + length;
            log_passed_over(0, start);
            log_rx(TrafficMark::Reply, start, end);
            // The locator drops what came in the same read after the reply.
            log_passed_over(end, rx_.size());
            rx_.clear();
            rx_time_.clear();
            awaiting_ = false;
            return;
        }
    }
    // Same bound as the locator's buffer: nothing older than the kept tail can start a reply.
    if (rx_.size() > LOCATOR_BUFFER_CAP) {
        const std::size_t cut = rx_.size() - LOCATOR_BUFFER_KEEP;
        log_passed_over(0, cut);
        drop_front(cut);
    }
}

void RtuTrafficSplitter::flush() {
    log_passed_over(0, rx_.size());
    rx_.clear();
    rx_time_.clear();
}

void RtuTrafficSplitter::give_up() {
    flush();
    awaiting_ = false;
}

void RtuTrafficSplitter::reset() {
    rx_.clear();
    rx_time_.clear();
    request_.clear();
    request_time_s_ = -1.0;
    awaiting_ = false;
}

std::pair<std::size_t, std::size_t> RtuTrafficSplitter::locate() const {
    const std::size_t length = rx_.size();
    const std::size_t first = length > window_ ? length - window_ : 0;
    for (std::size_t s = first; s + 2 <= length; ++s) {
        if (rx_[s] != slave_id_) continue;
        const std::uint8_t code = rx_[s + 1];
        std::size_t n = 0;
        if (code == exception_code_) {
            n = EXCEPTION_FRAME_LENGTH;
        } else if (code == normal_code_) {
            if (normal_length_ != 0) {
                n = normal_length_;
            } else {
                if (s + 3 > length) continue;
                n = BYTE_COUNTED_OVERHEAD + rx_[s + 2];
            }
        } else {
            continue;
        }
        if (s + n > length) continue;
        if (crc_ok(std::span<const std::uint8_t>(rx_.data() + s, n))) return {s, n};
    }
    return {0, 0};
}

RtuTrafficSplitter::Match RtuTrafficSplitter::match_at(std::size_t i, std::size_t end) const {
    const std::span<const std::uint8_t> rest(rx_.data() + i, end - i);
    // The adapter hearing our request: whole, or cut off by the end of what we hold.
    if (!request_.empty()) {
        const std::size_t n = std::min(request_.size(), rest.size());
        if ((n == request_.size() || n >= MIN_PARTIAL_ECHO) &&
            std::equal(rest.begin(), rest.begin() + n, request_.begin()))
            return {TrafficMark::Echo, n};
    }
    if (rest.size() < EXCEPTION_FRAME_LENGTH) return {TrafficMark::Discarded, 0};
    const std::uint8_t code = rest[1];
    // Every length a frame with this function code can have on a Modbus line: exception
    // replies, fixed requests and replies (8 bytes: FC03/FC05/FC06 requests, FC15 reply;
    // 10: our FC15 request), and byte-counted replies of the read functions.
    std::size_t lengths[4] = {0, 0, 0, 0};
    if ((code & EXCEPTION_BIT) != 0) {
        lengths[0] = EXCEPTION_FRAME_LENGTH;
    } else {
        lengths[0] = 8;
        lengths[1] = 10;
        if (code >= 0x01 && code <= 0x04) lengths[2] = BYTE_COUNTED_OVERHEAD + rest[2];
    }
    for (const std::size_t n : lengths) {
        if (n == 0 || n > rest.size()) continue;
        if (!crc_ok(rest.first(n))) continue;
        // A good frame of the card we asked that the locator did not take (a second copy, a
        // late answer to an earlier request) is passed over like any other byte.
        return {slave_id_ != 0 && rest[0] == slave_id_ ? TrafficMark::Discarded : TrafficMark::OtherCard, n};
    }
    // Our card's address and an awaited function code, complete, yet no CRC matched.
    if (normal_code_ != 0 && rest[0] == slave_id_ && (code == normal_code_ || code == exception_code_)) {
        std::size_t n = code == exception_code_ ? EXCEPTION_FRAME_LENGTH : normal_length_;
        if (n == 0) n = BYTE_COUNTED_OVERHEAD + rest[2];
        if (n <= rest.size()) return {TrafficMark::BadCrc, n};
    }
    return {TrafficMark::Discarded, 0};
}

void RtuTrafficSplitter::log_passed_over(std::size_t from, std::size_t to) {
    std::size_t noise_start = from;
    std::size_t i = from;
    while (i < to) {
        const Match m = match_at(i, to);
        if (m.length == 0) {
            ++i;
            continue;
        }
        if (noise_start < i) log_rx(TrafficMark::Discarded, noise_start, i);
        log_rx(m.mark, i, i + m.length);
        i += m.length;
        noise_start = i;
    }
    if (noise_start < to) log_rx(TrafficMark::Discarded, noise_start, to);
}

void RtuTrafficSplitter::log_rx(TrafficMark mark, std::size_t from, std::size_t to) {
    // Stamped with the arrival of the run's last byte.
    const double t = rx_time_[to - 1];
    const double since = request_time_s_ >= 0 ? (t - request_time_s_) * 1000.0 : -1.0;
    log_.append(TrafficChannel::Rtu, TrafficDirection::Rx, mark,
                std::span<const std::uint8_t>(rx_.data() + from, to - from), t, since);
}

void RtuTrafficSplitter::drop_front(std::size_t count) {
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    rx_time_.erase(rx_time_.begin(), rx_time_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace velmora
