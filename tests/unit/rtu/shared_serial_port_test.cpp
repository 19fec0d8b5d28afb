/*
 * Tests SharedSerialPort's handling of failures while it opens or replaces its port, using a
 * facility that hands out scripted ports with a fault armed on cue. It also tests
 * PosixSerialFacility's port listing against a throwaway /dev and /sys tree built under the temp
 * directory. Each SharedSerialPort test takes serial_lock itself, because _open_serial_locked
 * expects the caller to already hold it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "rtu/posix_serial.hpp"
#include "rtu/shared_serial_port.hpp"
#include "support/scripted_port.hpp"

namespace velmora {
namespace {

using testing::ScriptedPort;

// Hands out scripted ports, with a fault armed on cue.
class ScriptedFacility : public SerialFacility {
public:
    // Copied into each port when it is opened, so arming it later leaves ports that are already
    // open unaffected; a fault on an existing port is armed through opened instead.
    std::string fail_on;                // armed on every port opened from now on
    std::vector<ScriptedPort*> opened;  // valid while the shared port holds them
    std::vector<std::string> closed;

    bool available() const override { return true; }
    std::vector<std::string> list_ports() override { return {}; }
    std::unique_ptr<SerialPort> open(const std::string& device, int baud_rate) override {
        auto port = std::make_unique<ScriptedPort>(device, baud_rate);
        port->fail_on = fail_on;
        // Captures this, so the facility must outlive every port it hands out.
        port->on_close = [this, device] { closed.push_back(device); };
        opened.push_back(port.get());
        return port;
    }
};

// Empties the queue and returns the status texts in order, failing the test on any other kind of
// event. Called with its result ignored, it just clears earlier events.
std::vector<std::string> status_texts(EventQueue& events) {
    std::vector<std::string> out;
    while (auto event = events.try_take()) {
        if (const auto* status = event->get_if<ev::Status>())
            out.push_back(status->text);
        else
            ADD_FAILURE() << "not a status event: " << event->name();
    }
    return out;
}

TEST(RtuSharedPort, FailedDiscardAfterOpeningClosesThePortAndKeepsNone) {
    ScriptedFacility facility;
    EventQueue events;
    SharedSerialPort shared(facility, events, [](double) {});
    // Opening itself succeeds and the fault fires on the discard that follows it, so the test
    // checks that the new port is closed, not kept, and that only the opening status was posted.
    facility.fail_on = "reset_output";
    std::lock_guard lock(shared.serial_lock);
    EXPECT_THROW(shared._open_serial_locked("/dev/ttyUSB0", 9600), SerialError);
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_EQ(facility.opened.size(), 1U);
    EXPECT_EQ(facility.closed, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(status_texts(events), std::vector<std::string>{"Abriendo /dev/ttyUSB0 a 9600 baudios, 8E1..."});
}

TEST(RtuSharedPort, FailedCloseOfTheOldDeviceForgetsItAndOpensNothing) {
    ScriptedFacility facility;
    EventQueue events;
    SharedSerialPort shared(facility, events, [](double) {});
    std::lock_guard lock(shared.serial_lock);
    shared._open_serial_locked("/dev/ttyUSB0", 9600);
    status_texts(events);
    // Only the old port fails, on close. The test expects that port to be forgotten and nothing to
    // be opened for ttyUSB1.
    facility.opened[0]->fail_on = "close";
    EXPECT_THROW(shared._open_serial_locked("/dev/ttyUSB1", 9600), SerialError);
    EXPECT_EQ(shared.serial_port, nullptr);
    EXPECT_EQ(facility.opened.size(), 1U);
    EXPECT_EQ(facility.closed, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_TRUE(status_texts(events).empty());
}

TEST(RtuSharedPort, HeldPortReportedClosedIsReplacedByANewOne) {
    ScriptedFacility facility;
    EventQueue events;
    std::vector<double> sleeps;
    SharedSerialPort shared(facility, events, [&](double s) { sleeps.push_back(s); });
    std::lock_guard lock(shared.serial_lock);
    shared._open_serial_locked("/dev/ttyUSB0", 9600);
    // Marking the held port as closed makes the second open of the same device drop it and open a
    // fresh port instead of reusing it.
    facility.opened[0]->open_ = false;
    shared._open_serial_locked("/dev/ttyUSB0", 9600);
    EXPECT_EQ(facility.opened.size(), 2U);
    EXPECT_EQ(shared.serial_port.get(), facility.opened[1]);
    EXPECT_EQ(facility.closed, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(sleeps, (std::vector<double>{2.0, 2.0}));
}

TEST(RtuPortListing, ListsUsbAcmAndOnlyTheTtySWithAUartSortedAsTexts) {
    namespace fs = std::filesystem;
    // The pid in the name keeps concurrent runs apart, and remove_all clears anything left from an
    // earlier run.
    const fs::path root = fs::temp_directory_path() / ("velmora-listing-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dev");
    for (const char* name :
         {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS10", "tty0", "ttyAMA0", "null"})
        std::ofstream(root / "dev" / name).put('\n');
    // ttyS0: UART of type 4 (16550A); ttyS1: device link but type 0; ttyS2: no device link.
    const auto sys_port = [&](const char* name, const char* type, bool device) {
        fs::create_directories(root / "sys" / name);
        if (device) fs::create_directories(root / "sys" / name / "device");
        std::ofstream(root / "sys" / name / "type") << type << "\n";
    };
    // Only ttyS0 and ttyS10 pass both checks (device link and a non-zero type). Sorting as text
    // puts ttyACM0 first, then ttyS0 before ttyS10 ('0' < '1'), then ttyS10 before ttyUSB0 ('S' <
    // 'U'). tty0, ttyAMA0 and null never appear.
    sys_port("ttyS0", "4", true);
    sys_port("ttyS1", "0", true);
    sys_port("ttyS2", "4", false);
    sys_port("ttyS10", "4", true);

    PosixSerialFacility facility(root / "dev", root / "sys");
    const std::string dev = (root / "dev").string() + "/";
    EXPECT_EQ(facility.list_ports(), (std::vector<std::string>{dev + "ttyACM0", dev + "ttyS0", dev + "ttyS10",
                                                               dev + "ttyUSB0", dev + "ttyUSB1"}));
    fs::remove_all(root);

    // Roots that do not exist give an empty list rather than an error.
    EXPECT_TRUE(PosixSerialFacility(root / "missing", root / "missing").list_ports().empty());
}

}  // namespace
}  // namespace velmora
