#include "rtu/reply_locator.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "common/timing.hpp"
#include "rtu/frames.hpp"

namespace velmora {

namespace {

// Pause at the end of every turn: a reply at 115200 baud takes under 1 ms per 11 bytes, so
// polling every millisecond costs at most about one character time per reply.
constexpr auto TURN_PAUSE = std::chrono::milliseconds(1);

// The function codes one locator accepts and how long each frame is.
struct LocatorMember {
    std::size_t window;
    std::uint8_t normal_code;
    std::uint8_t exception_code;
    // Length of a normal reply, 0 when it is carried by the byte after the function code (FC03).
    std::size_t normal_length;
};

constexpr LocatorMember FC03_MEMBER{FC03_SCAN_WINDOW, FC_READ_HOLDING, FC_READ_HOLDING | EXCEPTION_BIT, 0};
constexpr LocatorMember FC15_MEMBER{FC15_SCAN_WINDOW, FC_WRITE_MULTIPLE_COILS, FC_WRITE_MULTIPLE_COILS | EXCEPTION_BIT,
                                    8};

// Exception replies are address, code, exception code, CRC.
constexpr std::size_t EXCEPTION_FRAME_LENGTH = 5;
// A byte-counted FC03 reply is address, code, count, the data, CRC.
constexpr std::size_t FC03_OVERHEAD = 5;

// The first valid frame of `slave_id` that starts within the last `member.window` bytes, or
// an empty span.
std::span<const std::uint8_t> scan(const std::vector<std::uint8_t>& received, int slave_id,
                                   const LocatorMember& member) {
    const std::size_t length = received.size();
    const std::size_t first = length > member.window ? length - member.window : 0;
    for (std::size_t s = first; s < length; ++s) {
        if (s + 2 > length || received[s] != slave_id) continue;
        const std::uint8_t code = received[s + 1];
        std::size_t n = 0;
        if (code == member.exception_code) {
            n = EXCEPTION_FRAME_LENGTH;
        } else if (code == member.normal_code) {
            if (member.normal_length != 0) {
                n = member.normal_length;
            } else {
                if (s + 3 > length) continue;
                n = FC03_OVERHEAD + received[s + 2];
            }
        } else {
            continue;
        }
        if (s + n > length) continue;
        const std::span<const std::uint8_t> candidate(received.data() + s, n);
        if (crc_ok(candidate)) return candidate;
    }
    return {};
}

std::vector<std::uint8_t> locate(SerialPort& port, int slave_id, double timeout_s, const LocatorMember& member,
                                 const std::string& timeout_prefix) {
    std::vector<std::uint8_t> received;
    const double deadline = monotonic_s() + timeout_s;
    // A time-out of zero or less ends before the first turn, without touching the port.
    while (timeout_s > 0.0 && monotonic_s() < deadline) {
        const std::size_t waiting = port.in_waiting();
        if (waiting > 0) {
            const std::vector<std::uint8_t> chunk = port.read(waiting);
            received.insert(received.end(), chunk.begin(), chunk.end());
            const auto frame = scan(received, slave_id, member);
            if (!frame.empty()) return {frame.begin(), frame.end()};
            // Bound the buffer on a noisy bus: a frame can only start in the last window, so
            // everything older than the kept tail can never be part of a reply.
            if (received.size() > LOCATOR_BUFFER_CAP)
                received.erase(received.begin(),
                               received.begin() + static_cast<std::ptrdiff_t>(received.size() - LOCATOR_BUFFER_KEEP));
        }
        std::this_thread::sleep_for(TURN_PAUSE);
    }
    port.reply_wait_timed_out();
    throw TimeoutError(timeout_prefix + byte_dump_or_none(received));
}

}  // namespace

std::vector<std::uint8_t> read_holding_register_response(SerialPort& port, int slave_id, double timeout_s) {
    return locate(port, slave_id, timeout_s, FC03_MEMBER,
                  "Timeout sin respuesta FC03 valida del ID " + std::to_string(slave_id) + ". Bytes recibidos: ");
}

std::vector<std::uint8_t> read_fc15_response(SerialPort& port, int slave_id, double timeout_s) {
    return locate(port, slave_id, timeout_s, FC15_MEMBER, "Timeout sin respuesta FC15 valida. Bytes recibidos: ");
}

}  // namespace velmora
