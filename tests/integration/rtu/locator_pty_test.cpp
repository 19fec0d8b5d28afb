/*
 * Drives the reply locator (read_fc15_response and read_holding_register_response) through the
 * real termios port on a pseudo-terminal. The card side is written from the pty master, either all
 * at once or from a PtyPeer thread. The tests check which frame is located among echoes, stray
 * bytes, other cards and bad CRCs, and how large a buffer the search still covers. They also check
 * the exact time-out text, which lists the bytes received or says none. ObservedPort sits between
 * the locator and the port so that a peer can feed bytes in step with the locator's reads.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "common/timing.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/reply_locator.hpp"
#include "support/hex_bytes.hpp"
#include "support/pty_pair.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;
using testing::PtyPair;
using testing::PtyPeer;
using testing::wait_until;
using Bytes = std::vector<std::uint8_t>;

// Fixed frames for slave id 1; each ECHO frame stands for the request seen again on the line ahead
// of the card's REPLY, and concat joins frames in the order given.
const Bytes FC03_ECHO_ID1 = hex_bytes("01 03 00 08 00 01 05 C8");
const Bytes FC03_REPLY_ID1 = hex_bytes("01 03 02 00 03 F8 45");
const Bytes FC15_ECHO_ID1 = hex_bytes("01 0F 00 00 00 08 01 01 3F 55");
const Bytes FC15_REPLY_ID1 = hex_bytes("01 0F 00 00 00 08 54 0D");

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Filler that holds no byte equal to slave id 1, so no frame of card 1 can start in it.
Bytes filler(std::size_t n) {
    // Values run from 0x20 up to 0x20 + 199 = 0xE7 and never reach 0x01; for example i = 0 gives
    // 0x20 and i = 1 gives 0x2D.
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x20 + (i * 13) % 200);
    return out;
}

// Forwards to the real port and lets the peer wait until the locator has read a given
// number of bytes, so that a reply can be fed exactly one byte per turn.
class ObservedPort : public SerialPort {
public:
    // Holds only a reference, so the wrapped port must outlive this object; the fixture's port
    // does.
    explicit ObservedPort(SerialPort& real) : real_(real) {}
    std::size_t in_waiting() override { return real_.in_waiting(); }
    // Each read's size is recorded and added to the running total under the mutex before waiters
    // wake, so wait_for_total sees a count only after those bytes have left the port.
    std::vector<std::uint8_t> read(std::size_t n) override {
        auto got = real_.read(n);
        std::lock_guard lock(mutex_);
        reads_.push_back(got.size());
        total_ += got.size();
        cv_.notify_all();
        return got;
    }
    // Returns false if the locator has not read `total` bytes within the time-out, which lets the
    // peer give up instead of blocking forever.
    bool wait_for_total(std::size_t total, double timeout_s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return total_ >= total; });
    }
    std::vector<std::size_t> reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    void write(std::span<const std::uint8_t> d) override { real_.write(d); }
    void drain() override { real_.drain(); }
    void reset_input_buffer() override { real_.reset_input_buffer(); }
    void reset_output_buffer() override { real_.reset_output_buffer(); }
    int baudrate() const override { return real_.baudrate(); }
    void set_baudrate(int b) override { real_.set_baudrate(b); }
    bool is_open() const override { return real_.is_open(); }
    std::string name() const override { return real_.name(); }
    void close() override { real_.close(); }

private:
    SerialPort& real_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::size_t> reads_;
    std::size_t total_ = 0;
};

// The port opens the slave path at 9600; every test writes the card's side through the master.
class LocatorOnPty : public ::testing::Test {
protected:
    PtyPair pty;
    std::unique_ptr<SerialPort> port = PosixSerialFacility().open(pty.slave_path(), 9600);

    // Puts `bytes` on the line and waits until the port holds all of them, so that the
    // locator's first turn reads them in one piece.
    void deliver_at_once(const Bytes& bytes) {
        pty.write_master(bytes);
        ASSERT_TRUE(wait_until([&] { return port->in_waiting() == bytes.size(); }, 5.0));
    }

    // Returns the TimeoutError message of one locator call for card 1, or a marker when the call
    // returned normally; any other exception passes through to the test.
    std::string timeout_text(bool fc03, double timeout_s) {
        try {
            if (fc03)
                read_holding_register_response(*port, 1, timeout_s);
            else
                read_fc15_response(*port, 1, timeout_s);
        } catch (const TimeoutError& e) {
            return e.what();
        }
        return "(no time-out)";
    }
};

TEST_F(LocatorOnPty, EchoThenReplyFromAPeerIsLocated) {
    // The echo is written before the reply, so the locator must pass over the echo and return the
    // reply.
    PtyPeer peer([&] {
        pty.write_master(FC15_ECHO_ID1);
        pty.write_master(FC15_REPLY_ID1);
    });
    EXPECT_EQ(read_fc15_response(*port, 1, 2.0), FC15_REPLY_ID1);
}

TEST_F(LocatorOnPty, ReplyFedOneByteAPerTurnIsReturnedOnItsLastByte) {
    ObservedPort observed(*port);
    // 8 echo bytes plus 7 reply bytes give 15; one read of one byte each, and no read after the
    // last, shows the reply is returned as soon as its final byte arrives.
    const Bytes stream = concat({FC03_ECHO_ID1, FC03_REPLY_ID1});
    PtyPeer peer([&] {
        for (std::size_t i = 0; i < stream.size(); ++i) {
            pty.write_master(Bytes{stream[i]});
            // Each next byte is written only after the locator has read the previous one; if that
            // wait fails, the peer stops feeding.
            if (!observed.wait_for_total(i + 1, 5.0)) return;
        }
    });
    EXPECT_EQ(read_holding_register_response(observed, 1, 10.0), FC03_REPLY_ID1);
    EXPECT_EQ(observed.reads(), std::vector<std::size_t>(stream.size(), 1));
}

TEST_F(LocatorOnPty, StrayBytesAnotherCardAndABadCrcArePassedOver) {
    Bytes bad_crc = FC15_REPLY_ID1;
    // Flipping the last CRC byte leaves a frame of the right shape that must fail its check.
    bad_crc.back() ^= 0xFF;
    const Bytes other_card = hex_bytes("02 0F 00 00 00 08 54 3E");
    PtyPeer peer([&] {
        // Stray bytes containing 0x01, where a frame for card 1 could seem to begin, come first;
        // then a valid frame for card 2, the corrupted copy, and finally the real reply.
        pty.write_master(hex_bytes("00 FF 01 01 8F"));
        pty.write_master(other_card);
        pty.write_master(bad_crc);
        pty.write_master(FC15_REPLY_ID1);
    });
    EXPECT_EQ(read_fc15_response(*port, 1, 2.0), FC15_REPLY_ID1);
}

TEST_F(LocatorOnPty, OfTwoValidFramesTheEarlierWins) {
    const Bytes value7 = hex_bytes("01 03 02 00 07 F9 86");
    // Guards the test data: the second frame must be valid, so that only its position decides
    // which one is returned.
    ASSERT_TRUE(crc_ok(value7));
    deliver_at_once(concat({FC03_REPLY_ID1, value7}));
    EXPECT_EQ(read_holding_register_response(*port, 1, 2.0), FC03_REPLY_ID1);

    // An exception frame placed ahead of the normal FC15 reply is returned as it stands, because
    // it comes first.
    deliver_at_once(concat({hex_bytes("01 8F 02 C5 F1"), FC15_REPLY_ID1}));
    EXPECT_EQ(byte_dump(read_fc15_response(*port, 1, 2.0)), "01 8F 02 C5 F1");
}

TEST_F(LocatorOnPty, ReplyIsFoundOnlyWhileItStartsInsideTheWindow) {
    struct Row {
        const char* name;
        bool fc03;
        Bytes reply;
        std::size_t trailing;
        bool found;
    };
    // Reply plus trailing filler: FC03 7 + 57 = 64 bytes is found but 65 is not; FC15 8 + 24 = 32
    // is found but 33 is not.
    const Row rows[] = {
        {"FC03 reply, 57 bytes after it", true, FC03_REPLY_ID1, 57, true},
        {"FC03 reply, 58 bytes after it", true, FC03_REPLY_ID1, 58, false},
        {"FC15 reply, 24 bytes after it", false, FC15_REPLY_ID1, 24, true},
        {"FC15 reply, 25 bytes after it", false, FC15_REPLY_ID1, 25, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes stream = concat({row.reply, filler(row.trailing)});
        deliver_at_once(stream);
        if (row.found) {
            const Bytes got =
                row.fc03 ? read_holding_register_response(*port, 1, 2.0) : read_fc15_response(*port, 1, 2.0);
            EXPECT_EQ(got, row.reply);
        } else {
            // A short time-out suffices because the whole stream is already waiting; the message
            // must list every byte delivered.
            const std::string text = timeout_text(row.fc03, 0.1);
            EXPECT_NE(text.find("Bytes recibidos: " + byte_dump(stream)), std::string::npos) << text;
        }
        // Discards leftovers so that each row starts on an empty line.
        port->reset_input_buffer();
    }
}

TEST_F(LocatorOnPty, BufferPastTheCapKeepsItsLast64Bytes) {
    // 512 bytes are kept whole and listed in full; one byte more trims the buffer to its final 64.
    const Bytes exactly_cap = filler(512);
    deliver_at_once(exactly_cap);
    EXPECT_EQ(timeout_text(false, 0.1),
              "Timeout sin respuesta FC15 valida. Bytes recibidos: " + byte_dump(exactly_cap));

    const Bytes over_cap = filler(513);
    deliver_at_once(over_cap);
    const Bytes kept(over_cap.end() - 64, over_cap.end());
    EXPECT_EQ(timeout_text(false, 0.1), "Timeout sin respuesta FC15 valida. Bytes recibidos: " + byte_dump(kept));
}

TEST_F(LocatorOnPty, TimeOutNamesEveryReceivedByteOrNone) {
    deliver_at_once(FC03_ECHO_ID1);
    // The echo alone is no reply, so the call waits out the full 0.2 s before raising.
    const double start = monotonic_s();
    EXPECT_EQ(timeout_text(true, 0.2),
              "Timeout sin respuesta FC03 valida del ID 1. Bytes recibidos: 01 03 00 08 00 01 05 C8");
    EXPECT_GE(monotonic_s() - start, 0.2);
    // The first call consumed the echo, so this call receives nothing.
    EXPECT_EQ(timeout_text(false, 0.05), "Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
}

TEST_F(LocatorOnPty, TimeOutAtOrBelowZeroRaisesAtOnceWithoutReading) {
    deliver_at_once(FC15_REPLY_ID1);
    // Zero and negative time-outs raise before any read, so the waiting reply stays in the port,
    // as the last check shows.
    EXPECT_EQ(timeout_text(false, 0.0), "Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
    EXPECT_EQ(timeout_text(true, -0.5), "Timeout sin respuesta FC03 valida del ID 1. Bytes recibidos: ninguno");
    EXPECT_EQ(port->in_waiting(), FC15_REPLY_ID1.size());
}

TEST_F(LocatorOnPty, UnpluggedAdapterDuringTheWaitIsASerialError) {
    PtyPeer peer([&] {
        pty.write_master(FC15_ECHO_ID1);
        // Closing the master after the echo makes the pending read fail; the call must raise
        // SerialError instead of waiting out its 5 s.
        pty.close_master();
    });
    EXPECT_THROW(read_fc15_response(*port, 1, 5.0), SerialError);
}

}  // namespace
}  // namespace velmora
