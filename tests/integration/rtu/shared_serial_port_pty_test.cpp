/*
 * Runs SharedSerialPort's locked open and close against real pseudo-terminals. It checks when a
 * held port is reused, switched to another rate, closed for another device, or forgotten after its
 * adapter vanished. JournaledFacility wraps the termios facility and logs each open, rate change
 * and close. The fixture records the shared port's sleeps instead of sleeping and drains its event
 * queue as status texts. Every call is made under serial_lock, as a job would make it, and each
 * test compares statuses, sleeps, journal and the held port.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/shared_serial_port.hpp"
#include "support/hex_bytes.hpp"
#include "support/pty_pair.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;
using testing::PtyPair;
using testing::wait_until;

// The real termios facility, with a journal of the rate changes and closes made through the
// ports it hands out; each close notes how many events had been posted by then.
class JournaledFacility : public SerialFacility {
public:
    // Keeps a reference to the queue so that each close can note how many events had been posted
    // by then; the queue must outlive the facility.
    explicit JournaledFacility(EventQueue& events) : events_(events) {}
    std::vector<std::string> journal;

    bool available() const override { return true; }
    std::vector<std::string> list_ports() override { return real_.list_ports(); }
    // The open is journaled before delegating, so an open that fails is still logged.
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override {
        journal.push_back("open " + device);
        // The returned port reports its rate changes and closes back into this facility's journal.
        return std::make_unique<Port>(*this, real_.open(device, baud_rate));
    }

private:
    class Port : public SerialPort {
    public:
        Port(JournaledFacility& owner, std::unique_ptr<SerialPort> real) : owner_(owner), real_(std::move(real)) {}
        std::size_t in_waiting() override { return real_->in_waiting(); }
        std::vector<std::uint8_t> read(std::size_t n) override { return real_->read(n); }
        void write(std::span<const std::uint8_t> d) override { real_->write(d); }
        void drain() override { real_->drain(); }
        void reset_input_buffer() override { real_->reset_input_buffer(); }
        void reset_output_buffer() override { real_->reset_output_buffer(); }
        int baudrate() const override { return real_->baudrate(); }
        // Logged before the real change, so an attempt that throws still appears in the journal.
        void set_baudrate(int b) override {
            owner_.journal.push_back("set_baudrate " + std::to_string(b));
            real_->set_baudrate(b);
        }
        bool is_open() const override { return real_->is_open(); }
        std::string name() const override { return real_->name(); }
        void close() override {
            // The count places the close among the status texts; for example, "after 2 events"
            // means after the first device's two statuses and before the next opening text.
            owner_.journal.push_back("close " + real_->name() + " after " + std::to_string(owner_.events_.size()) +
                                     " events");
            real_->close();
        }

    private:
        JournaledFacility& owner_;
        std::unique_ptr<SerialPort> real_;
    };

    EventQueue& events_;
    PosixSerialFacility real_;
};

class SharedPortOnPty : public ::testing::Test {
protected:
    EventQueue events;
    // Declared after events so that it is built with a live queue; shared takes both of them plus
    // a sleep hook that records each requested wait instead of pausing.
    JournaledFacility facility{events};
    std::vector<double> sleeps;
    SharedSerialPort shared{facility, events, [this](double s) { sleeps.push_back(s); }};

    // One job's opening, with serial_lock held as every job does.
    std::shared_ptr<SerialPort> open(const std::string& name, int rate) {
        std::lock_guard lock(shared.serial_lock);
        return shared._open_serial_locked(name, rate);
    }

    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        // Drains the whole queue; any event that is not a status counts as a failure, so a stray
        // event cannot hide among the texts.
        while (auto event = events.try_take()) {
            if (const auto* status = event->get_if<ev::Status>())
                out.push_back(status->text);
            else
                ADD_FAILURE() << "not a status event: " << event->name();
        }
        return out;
    }

    static std::string opening(const std::string& name, int rate) {
        return "Abriendo " + name + " a " + std::to_string(rate) + " baudios, 8E1...";
    }
    static std::string connected(const std::string& name, int rate) {
        return "Conectado a " + name + "; RS485 " + std::to_string(rate) + " 8E1";
    }
};

TEST_F(SharedPortOnPty, FirstJobOpensWithTheBootWaitAndTheNextOneReusesThePort) {
    PtyPair pty;
    const auto first = open(pty.slave_path(), 9600);
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{opening(pty.slave_path(), 9600), connected(pty.slave_path(), 9600)}));
    // Only the first opening waits PORT_OPEN_WAIT_S; the reuse below adds no wait.
    EXPECT_EQ(sleeps, std::vector<double>{PORT_OPEN_WAIT_S});
    EXPECT_EQ(pty.slave_line_rate(), 9600);

    // A late reply left on the line between jobs is discarded by the reuse.
    pty.write_master(hex_bytes("01 0F 00 00 00 08 54 0D"));
    // Waits until the stale frame is really in the port's input, so an empty input after the reuse
    // shows that it was discarded, not that it had not yet arrived.
    ASSERT_TRUE(wait_until([&] { return first->in_waiting() == 8; }, 5.0));
    const auto second = open(pty.slave_path(), 9600);
    // The reuse hands back the very same port object and posts only the connected text.
    EXPECT_EQ(second, first);
    EXPECT_EQ(statuses(), std::vector<std::string>{connected(pty.slave_path(), 9600)});
    EXPECT_EQ(sleeps.size(), 1U);
    EXPECT_EQ(facility.journal, std::vector<std::string>{"open " + pty.slave_path()});
    EXPECT_EQ(second->in_waiting(), 0U);
}

TEST_F(SharedPortOnPty, SameDeviceAtAnotherRateIsSwitchedWithTheShortWait) {
    PtyPair pty;
    const auto first = open(pty.slave_path(), 9600);
    statuses();
    const auto second = open(pty.slave_path(), 19200);
    EXPECT_EQ(second, first);
    EXPECT_EQ(statuses(), std::vector<std::string>{connected(pty.slave_path(), 19200)});
    // The rate switch adds a 0.075 s wait instead of a second full opening wait.
    EXPECT_EQ(sleeps, (std::vector<double>{PORT_OPEN_WAIT_S, 0.075}));
    EXPECT_EQ(pty.slave_line_rate(), 19200);
}

TEST_F(SharedPortOnPty, AnotherDeviceClosesTheHeldPortBeforeOpening) {
    PtyPair a;
    PtyPair b;
    const auto port_a = open(a.slave_path(), 9600);
    const auto port_b = open(b.slave_path(), 115200);
    EXPECT_FALSE(port_a->is_open());
    EXPECT_EQ(shared.serial_port, port_b);
    // The close falls after two events: the first device's statuses had been posted, but the
    // second's opening text had not.
    EXPECT_EQ(facility.journal,
              (std::vector<std::string>{"open " + a.slave_path(), "close " + a.slave_path() + " after 2 events",
                                        "open " + b.slave_path()}));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{opening(a.slave_path(), 9600), connected(a.slave_path(), 9600),
                                        opening(b.slave_path(), 115200), connected(b.slave_path(), 115200)}));
    EXPECT_EQ(sleeps, (std::vector<double>{PORT_OPEN_WAIT_S, PORT_OPEN_WAIT_S}));
    EXPECT_EQ(b.slave_line_rate(), 115200);
}

TEST_F(SharedPortOnPty, AdapterUnpluggedBetweenJobsIsForgottenAndTheNextJobStartsAfresh) {
    auto gone = std::make_unique<PtyPair>();
    const std::string gone_path = gone->slave_path();
    const auto old_port = open(gone_path, 9600);
    statuses();
    // Hangs up the held port while the shared object still holds it.
    gone->close_master();

    try {
        open(gone_path, 9600);
        ADD_FAILURE() << "reuse of an unplugged adapter succeeded";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find(gone_path), std::string::npos) << e.what();
    }
    // The failed reuse closes and drops the held port and posts no status, so the next open starts
    // from scratch with the full wait.
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_FALSE(old_port->is_open());
    EXPECT_TRUE(statuses().empty());

    PtyPair fresh;
    open(fresh.slave_path(), 9600);
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{opening(fresh.slave_path(), 9600), connected(fresh.slave_path(), 9600)}));
    EXPECT_EQ(sleeps, (std::vector<double>{PORT_OPEN_WAIT_S, PORT_OPEN_WAIT_S}));
}

TEST_F(SharedPortOnPty, MissingDeviceLeavesOnlyTheOpeningTextAndNoPort) {
    const std::string missing = "/dev/velmora-no-such-port";
    EXPECT_THROW(open(missing, 9600), SerialError);
    // The opening text is posted before the open fails; no wait follows and nothing is held.
    EXPECT_EQ(statuses(), std::vector<std::string>{opening(missing, 9600)});
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(SharedPortOnPty, CloseWithNothingHeldDoesNothingAndCloseForgetsTheHeldPort) {
    {
        std::lock_guard lock(shared.serial_lock);
        // With nothing held, closing does nothing and raises nothing.
        EXPECT_NO_THROW(shared._close_serial_locked());
        EXPECT_EQ(shared.serial_port, nullptr);
    }
    PtyPair pty;
    const auto port = open(pty.slave_path(), 9600);
    {
        std::lock_guard lock(shared.serial_lock);
        shared._close_serial_locked();
        EXPECT_EQ(shared.serial_port, nullptr);
    }
    EXPECT_FALSE(port->is_open());
    // The two events are the opening and connected texts, which shows that closing posts none.
    EXPECT_EQ(events.size(), 2U);
}

}  // namespace
}  // namespace velmora
