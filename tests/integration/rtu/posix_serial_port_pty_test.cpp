#include <grp.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/timing.hpp"
#include "rtu/frames.hpp"
#include "rtu/posix_serial.hpp"
#include "support/error_text.hpp"
#include "support/pty_pair.hpp"

namespace velmora {
namespace {

using testing::error_text;
using testing::PtyPair;
using testing::wait_until;
using Bytes = std::vector<std::uint8_t>;

TEST(PosixSerialPort, OpensRawAtEveryBusRateVisibleFromTheMaster) {
    PtyPair pty;
    PosixSerialFacility facility;
    auto port = facility.open(pty.slave_path(), 9600);
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(port->name(), pty.slave_path());
    EXPECT_EQ(pty.slave_line_rate(), 9600);
    for (int rate : RS485_BAUD_RATES) {
        port->set_baudrate(rate);
        EXPECT_EQ(port->baudrate(), rate);
        EXPECT_EQ(pty.slave_line_rate(), rate);
        port->set_baudrate(rate);  // the same rate again changes nothing and is accepted
        EXPECT_EQ(pty.slave_line_rate(), rate);
    }
    EXPECT_THROW(port->set_baudrate(12345), SerialError);
    EXPECT_EQ(port->baudrate(), 115200);
}

TEST(PosixSerialPort, EveryByteValuePassesUntranslatedBothWays) {
    PtyPair pty;
    auto port = PosixSerialFacility().open(pty.slave_path(), 115200);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

    // CR, LF, XON/XOFF, ^C, DEL and 0xFF must reach the locator as they are.
    pty.write_master(all);
    ASSERT_TRUE(wait_until([&] { return port->in_waiting() == all.size(); }, 5.0));
    EXPECT_EQ(port->read(all.size()), all);
    EXPECT_EQ(port->in_waiting(), 0U);

    port->write(all);
    port->drain();
    EXPECT_EQ(pty.read_master(all.size(), 5.0), all);
}

TEST(PosixSerialPort, ReadReturnsWhatArrivedWithinItsTimeOut) {
    PtyPair pty;
    auto port = PosixSerialFacility().open(pty.slave_path(), 9600);
    const Bytes two = {0x01, 0x02};
    pty.write_master(two);
    ASSERT_TRUE(wait_until([&] { return port->in_waiting() == 2; }, 5.0));
    const double start = monotonic_s();
    EXPECT_EQ(port->read(10), two);
    EXPECT_GE(monotonic_s() - start, 0.045);
}

TEST(PosixSerialPort, ResetsDiscardWaitingInput) {
    PtyPair pty;
    auto port = PosixSerialFacility().open(pty.slave_path(), 9600);
    pty.write_master(Bytes{0x10, 0x20, 0x30});
    ASSERT_TRUE(wait_until([&] { return port->in_waiting() == 3; }, 5.0));
    port->reset_input_buffer();
    port->reset_output_buffer();
    EXPECT_EQ(port->in_waiting(), 0U);
}

TEST(PosixSerialPort, OpeningSendsNothingAndAWriteTheLineCannotTakeEndsAtTheWriteTimeOut) {
    PtyPair pty;
    auto port = PosixSerialFacility().open(pty.slave_path(), 9600);
    // A card must see no byte from the tool until the first request.
    EXPECT_TRUE(pty.read_master(1, 0.2).empty());

    // The far side reads nothing, so the line's buffers fill up: the write must give up
    // after its 1.0 s time-out with a SerialError instead of hanging the job.
    const Bytes flood(1 << 20, 0x55);
    const double start = monotonic_s();
    const std::string text = error_text<SerialError>([&] { port->write(flood); });
    const double elapsed = monotonic_s() - start;
    EXPECT_NE(text.find("Tiempo de escritura agotado"), std::string::npos) << text;
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 10.0);
}

TEST(PosixSerialPort, MissingOrBusyDeviceIsASerialErrorNamingIt) {
    PosixSerialFacility facility;
    const std::string missing = "/dev/velmora-no-such-port";
    const std::string text = error_text<SerialError>([&] { facility.open(missing, 9600); });
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_NE(text.find("No existe el archivo o dispositivo"), std::string::npos) << text;

    PtyPair pty;
    auto first = facility.open(pty.slave_path(), 9600);
    const std::string busy = error_text<SerialError>([&] { facility.open(pty.slave_path(), 9600); });
    EXPECT_NE(busy.find("en uso"), std::string::npos) << busy;
    first->close();
    EXPECT_FALSE(first->is_open());
    EXPECT_NO_THROW(facility.open(pty.slave_path(), 9600));

    EXPECT_NE(error_text<SerialError>([&] { facility.open("/dev/null", 9600); }).find("/dev/null"), std::string::npos);
}

TEST(PosixSerialPort, VanishedDeviceIsASerialErrorNeverASilentEmptyRead) {
    PtyPair pty;
    auto port = PosixSerialFacility().open(pty.slave_path(), 9600);
    const std::string path = pty.slave_path();
    pty.close_master();  // as when the USB adapter is pulled out
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { port->in_waiting(); }, [&] { port->read(1); }, [&] { port->reset_input_buffer(); },
             [&] { port->write(Bytes{0x01}); }, [&] { port->set_baudrate(19200); }}) {
        // A SerialDisconnectedError, so that a job can tell a vanished adapter from a busy line.
        const std::string text = error_text<SerialDisconnectedError>(call);
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("Error de entrada/salida"), std::string::npos) << text;
        // The descriptor is released at the first sign: the device can be opened again.
        EXPECT_FALSE(port->is_open());
    }
    port->close();
    EXPECT_NE(error_text<SerialError>([&] { port->in_waiting(); }).find("cerrado"), std::string::npos);
}

// A device the user may not open (mode 0660, owned by root and the dialout group, the way udev
// makes USB adapters): the port's error names the group and the command that fixes it. The open
// is made from a thread whose file-system identity is "nobody"; as root that also drops the
// capability that would let root open anything.
TEST(PosixSerialPort, PermissionDeniedNamesTheDevicesGroupAndTheFix) {
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no dialout group on this machine";
    const gid_t dialout_gid = dialout->gr_gid;
    char path_template[] = "/tmp/velmora-ttyXXXXXX";
    const int fd = ::mkstemp(path_template);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = path_template;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 0, dialout_gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    } else {
        // Without root the file cannot be given to dialout; a mode that shuts out its own owner
        // gives the same refusal, and the text then names the file's own group.
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }

    std::string text;
    std::thread([&] {
        if (root) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
        text = error_text<SerialError>([&] { PosixSerialFacility().open(path, 9600); });
        if (root) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }).join();
    std::remove(path.c_str());

    EXPECT_NE(text.find("No se pudo abrir el puerto " + path + ": Permiso denegado."), std::string::npos) << text;
    if (root) {
        EXPECT_NE(text.find("grupo dialout"), std::string::npos) << text;
        EXPECT_NE(text.find("sudo usermod -aG dialout $USER"), std::string::npos) << text;
        EXPECT_NE(text.find("vuelva a iniciar sesion"), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find("no tiene permiso de lectura y escritura"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace velmora
