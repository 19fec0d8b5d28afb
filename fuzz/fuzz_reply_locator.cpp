// Feeds the RTU reply locators arbitrary bus traffic, split into reads of arbitrary sizes,
// and checks every answer against a plain reference scan of the same reads.
//
// Input layout:
//   byte 0      bit 0: locator (0 = FC03 read, 1 = FC15 write); bits 1-7: slave id 1..31
//   byte 1      bits 0-2: number of chunk-size bytes minus one (1..8)
//               bit 3: with bits 4-7 = 0xF, a negative time-out instead of zero
//               bits 4-7: what happens once the stream is spent: 0xE the bus stays quiet
//               and the call runs into its time-out; 0xF the call gets a time-out of zero
//               or less; anything else, the adapter is unplugged (SerialError), which
//               ends the call without waiting
//   next bytes  the sizes of the first reads, in turn; 0 is a turn with nothing waiting.
//               Whatever is left after them arrives in one more read, so a call makes at
//               most nine reads: every turn costs a 1 ms pause.
//   the rest    the bytes that arrive on the bus

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "fuzz_check.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"
#include "rtu/serial_port.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Long streams only cost time: every turn of the locator pauses 1 ms.
constexpr std::size_t INPUT_LIMIT = 600;
// About 18 turns, twice the most that an input needs; only the inputs that leave the bus
// quiet wait it out.
constexpr double TIMEOUT_S = 0.02;
const char* const UNPLUGGED = "dispositivo desconectado (fuzz)";

// A port whose receive queue is refilled from the stream, one chunk per query of the count.
class ChunkedPort final : public velmora::SerialPort {
public:
    ChunkedPort(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes, bool unplug_at_end)
        : stream_(stream), sizes_(sizes), unplug_at_end_(unplug_at_end) {}

    std::size_t in_waiting() override {
        ++queries_;
        if (waiting_ > 0) return waiting_;
        if (position_ == stream_.size()) {
            if (unplug_at_end_) throw velmora::SerialError(UNPLUGGED);
            return 0;
        }
        const std::size_t left = stream_.size() - position_;
        waiting_ = next_size_ < sizes_.size() ? std::min<std::size_t>(sizes_[next_size_++], left) : left;
        return waiting_;
    }

    Bytes read(std::size_t n) override {
        // The locator asks for exactly what is waiting, so a read never blocks on the port.
        FUZZ_CHECK(n == waiting_);
        Bytes chunk(stream_.begin() + static_cast<std::ptrdiff_t>(position_),
                    stream_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
        position_ += n;
        waiting_ = 0;
        chunks_.push_back(chunk);
        return chunk;
    }

    void write(std::span<const std::uint8_t>) override { std::abort(); }
    void drain() override { std::abort(); }
    void reset_input_buffer() override { std::abort(); }
    void reset_output_buffer() override { std::abort(); }
    int baudrate() const override { return 9600; }
    void set_baudrate(int) override { std::abort(); }
    bool is_open() const override { return true; }
    std::string name() const override { return "fuzz"; }
    void close() override {}

    const std::vector<Bytes>& chunks() const { return chunks_; }
    std::size_t queries() const { return queries_; }
    bool spent() const { return position_ == stream_.size(); }

private:
    std::span<const std::uint8_t> stream_;
    std::span<const std::uint8_t> sizes_;
    bool unplug_at_end_;
    std::size_t position_ = 0;
    std::size_t waiting_ = 0;
    std::size_t next_size_ = 0;
    std::size_t queries_ = 0;
    std::vector<Bytes> chunks_;
};

// CRC-16/MODBUS bit by bit, independent of the table form under test.
std::uint16_t reference_crc(std::span<const std::uint8_t> data) {
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t byte : data) {
        reg ^= byte;
        for (int i = 0; i < 8; ++i) reg = (reg & 1U) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001U) : (reg >> 1);
    }
    return reg;
}

// Length of a frame of `code` starting at `s`, 0 when the code is not accepted or the
// FC03 byte count has not arrived.
std::size_t frame_length(bool fc15, std::uint8_t code, const Bytes& buffer, std::size_t s) {
    if (fc15) {
        if (code == 0x0F) return 8;
        if (code == 0x8F) return 5;
        return 0;
    }
    if (code == 0x83) return 5;
    if (code == 0x03 && s + 3 <= buffer.size()) return 5 + buffer[s + 2];
    return 0;
}

// The first valid frame of `slave_id` starting in the last window of `buffer`, or empty.
Bytes reference_scan(const Bytes& buffer, int slave_id, bool fc15) {
    const std::size_t window = fc15 ? 32 : 64;
    const std::size_t length = buffer.size();
    for (std::size_t s = length > window ? length - window : 0; s + 2 <= length; ++s) {
        if (buffer[s] != slave_id) continue;
        const std::size_t n = frame_length(fc15, buffer[s + 1], buffer, s);
        if (n == 0 || s + n > length) continue;
        const std::uint16_t crc = static_cast<std::uint16_t>(buffer[s + n - 2] | (buffer[s + n - 1] << 8));
        if (crc == reference_crc(std::span(buffer).subspan(s, n - 2)))
            return Bytes(buffer.begin() + s, buffer.begin() + s + n);
    }
    return {};
}

struct Replay {
    Bytes frame;                 // the frame found after the last read, or empty
    bool found_earlier = false;  // a read before the last one already completed a frame
    Bytes buffer;                // what is left in the buffer when nothing was found
};

// Replays the reads that the locator made against the reference scan.
Replay replay(const std::vector<Bytes>& chunks, int slave_id, bool fc15) {
    Replay result;
    Bytes buffer;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        buffer.insert(buffer.end(), chunks[i].begin(), chunks[i].end());
        Bytes frame = reference_scan(buffer, slave_id, fc15);
        if (!frame.empty()) {
            if (i + 1 < chunks.size()) result.found_earlier = true;
            result.frame = std::move(frame);
            return result;
        }
        if (buffer.size() > 512) buffer.erase(buffer.begin(), buffer.end() - 64);
    }
    result.buffer = std::move(buffer);
    return result;
}

void check_frame(const Bytes& frame, int slave_id, bool fc15, const ChunkedPort& port) {
    FUZZ_CHECK(frame.size() >= 5);
    FUZZ_CHECK(frame[0] == slave_id);
    const std::uint8_t code = frame[1];
    if (fc15) {
        FUZZ_CHECK(code == 0x0F || code == 0x8F);
        FUZZ_CHECK(frame.size() == (code == 0x0F ? 8u : 5u));
    } else {
        FUZZ_CHECK(code == 0x03 || code == 0x83);
        FUZZ_CHECK(frame.size() == (code == 0x03 ? 5u + frame[2] : 5u));
    }
    FUZZ_CHECK(velmora::crc_ok(frame));

    Bytes delivered;
    for (const Bytes& chunk : port.chunks()) delivered.insert(delivered.end(), chunk.begin(), chunk.end());
    FUZZ_CHECK(std::search(delivered.begin(), delivered.end(), frame.begin(), frame.end()) != delivered.end());

    const Replay expected = replay(port.chunks(), slave_id, fc15);
    FUZZ_CHECK(!expected.found_earlier);
    FUZZ_CHECK(expected.frame == frame);
}

std::string timeout_prefix(int slave_id, bool fc15) {
    if (fc15) return "Timeout sin respuesta FC15 valida. Bytes recibidos: ";
    return "Timeout sin respuesta FC03 valida del ID " + std::to_string(slave_id) + ". Bytes recibidos: ";
}

void check_no_frame(const std::string& message, const std::string& prefix, int slave_id, bool fc15,
                    const ChunkedPort& port) {
    const Replay expected = replay(port.chunks(), slave_id, fc15);
    FUZZ_CHECK(expected.frame.empty());
    if (prefix.empty()) return;
    FUZZ_CHECK(message == prefix + velmora::byte_dump_or_none(expected.buffer));
    // The dump shows at most the 512 bytes that the cap lets the buffer keep: "XX" plus a
    // blank for every byte after the first.
    const std::size_t dump_length = message.size() - prefix.size();
    FUZZ_CHECK(expected.buffer.empty() || (dump_length + 1) / 3 <= 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > INPUT_LIMIT) return 0;
    const bool fc15 = (data[0] & 1) != 0;
    const int slave_id = 1 + (data[0] >> 1) % 31;
    const std::size_t size_count = 1 + (data[1] & 0x07);
    const bool no_time = (data[1] >> 4) == 0xF;
    const bool unplug_at_end = (data[1] >> 4) < 0xE;
    if (size < 2 + size_count) return 0;
    const std::span<const std::uint8_t> sizes(data + 2, size_count);
    const std::span<const std::uint8_t> stream(data + 2 + size_count, size - 2 - size_count);

    ChunkedPort port(stream, sizes, unplug_at_end);
    const double timeout_s = no_time ? ((data[1] & 0x08) == 0 ? 0.0 : -1.0) : TIMEOUT_S;
    const std::string prefix = timeout_prefix(slave_id, fc15);
    try {
        const Bytes frame = fc15 ? velmora::read_fc15_response(port, slave_id, timeout_s)
                                 : velmora::read_holding_register_response(port, slave_id, timeout_s);
        FUZZ_CHECK(!no_time);
        check_frame(frame, slave_id, fc15, port);
    } catch (const velmora::TimeoutError& exc) {
        if (no_time) {
            FUZZ_CHECK(port.queries() == 0);
            FUZZ_CHECK(exc.what() == prefix + "ninguno");
        }
        check_no_frame(exc.what(), prefix, slave_id, fc15, port);
    } catch (const velmora::SerialError& exc) {
        // The facility's failure passes through unchanged, and only once the stream was spent.
        FUZZ_CHECK(unplug_at_end && port.spent());
        FUZZ_CHECK(std::string(exc.what()) == UNPLUGGED);
        check_no_frame(exc.what(), "", slave_id, fc15, port);
    }
    return 0;
}
