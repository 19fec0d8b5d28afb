#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libmodbus_peer.hpp"
#include "raw_serial_peer.hpp"
#include "rtu/frames.hpp"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// velmora-cardsim as a child process with its standard output on a pipe.
class CardsimProcess {
public:
    // args is taken by value so the program path can be put in front as argv[0]; argv points into
    // these strings, which outlive the posix_spawn call.
    explicit CardsimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), CARDSIM_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output, and the read end is closed
        // there so that only the parent holds it.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawn(&pid_, CARDSIM_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("posix_spawn");
    }
    ~CardsimProcess() {
        // pid_ is -1 after stop or wait_exit has reaped the child, so only a still-running child
        // is killed and then reaped here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // One line of the child's output, or "" when none came before the deadline or it closed.
    std::string read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines already buffered are served first: if both announcement lines arrive in one
            // read, the second call returns the tcp line without polling.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            // The remaining time is recomputed on every pass, so repeated partial reads never wait
            // longer than the original timeout in total.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            // rc 0 means the deadline passed with nothing to read, and any other failure also
            // gives "".
            if (rc <= 0) return "";
            char buf[256];
            const ssize_t r = ::read(out_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            // r == 0 is end of file, meaning the child closed its output; any text without a
            // newline stays in buffer_ for rest.
            if (r <= 0) return "";
            buffer_.append(buf, static_cast<std::size_t>(r));
        }
    }

    // Sends `sig` and returns the exit status (-1 when it did not exit normally).
    int stop(int sig) {
        ::kill(pid_, sig);
        int status = 0;
        // waitpid is retried only when a signal interrupted it; any other failure ends the loop
        // with status still 0.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // A child killed by the signal rather than exiting through a handler yields -1, which
        // never equals the 0 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Same reaping as stop without sending a signal, for children that exit by themselves, such as
    // with --help or a bad option.
    int wait_exit() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Returns the buffered text plus everything still in the pipe; the blocking read loop only
    // ends at end of file, so the child must already have exited.
    std::string rest() {
        std::string all = buffer_;
        char buf[4096];
        ssize_t r;
        while ((r = ::read(out_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(r));
        return all;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CardsimCommand, ServesBothTransportsWritesTheStateAndStopsCleanly) {
    // The process id in the name keeps concurrent runs from sharing one state file.
    const std::string state = ::testing::TempDir() + "cardsim_state_" + std::to_string(::getpid()) + ".json";
    CardsimProcess proc({"--rtu-ids", "1,2", "--tcp-unit", "5", "--tcp-reported-unit", "6", "--state", state});
    // The child prints the rtu line before the tcp line; each wait is bounded so a hung child
    // fails the test instead of blocking it.
    const std::string rtu = proc.read_line(10s);
    const std::string tcp = proc.read_line(10s);
    // rfind at position 0 is a prefix test: it is 0 only when the line starts with that text.
    ASSERT_EQ(rtu.rfind("rtu /dev/", 0), 0u) << rtu;
    ASSERT_EQ(tcp.rfind("tcp 127.0.0.1:", 0), 0u) << tcp;
    const int port = std::stoi(tcp.substr(tcp.find(':') + 1));

    // substr(4) drops "rtu " and leaves the device path.
    test::RawSerialPeer peer(rtu.substr(4), 9600);
    // FC15 to card 2: coils 0..7, one data byte 0x05; the 8-byte reply repeats id, function, start
    // and quantity with a new CRC.
    peer.write(add_crc(Bytes{2, 0x0F, 0, 0, 0, 8, 1, 0x05}));
    ASSERT_EQ(peer.read_bytes(8, 5000ms), add_crc(Bytes{2, 0x0F, 0, 0, 0, 8}));
    // The state is on disk before the reply leaves the card.
    std::string json = slurp(state);
    EXPECT_NE(json.find("\"baud\": 9600"), std::string::npos) << json;
    // Card 2 now holds coils 5 with one write and no reads, and baud_code 3 goes with the 9600
    // bus.
    EXPECT_NE(json.find("{\"id\": 2, \"coils\": 5, \"baud_code\": 3, \"writes\": 1, \"reads\": 0"), std::string::npos)
        << json;

    {
        // The inner block closes the TCP connection before the state file is read again.
        test::LibmodbusTcp mb(port, 5);
        ASSERT_NE(mb.get(), nullptr);
        std::uint16_t regs[3] = {};
        // Three registers from address 1: the first carries the reported unit 6 rather than the
        // addressed unit 5, and the second carries the listening port.
        ASSERT_EQ(modbus_read_registers(mb.get(), 1, 3, regs), 3);
        EXPECT_EQ(regs[0], 6);
        EXPECT_EQ(regs[1], port);
        // Bits are least significant first, so {1, 1, 0, ...} becomes coils value 3 in the JSON
        // below.
        const std::uint8_t bits[8] = {1, 1, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(modbus_write_bits(mb.get(), 0, 8, bits), 8);
    }
    json = slurp(state);
    EXPECT_NE(
        json.find("\"tcp\": {\"unit_id\": 5, \"port\": " + std::to_string(port) + ", \"coils\": 3, \"writes\": 1"),
        std::string::npos)
        << json;

    EXPECT_EQ(proc.stop(SIGTERM), 0);
    // After exit the pipe must hold nothing beyond the two lines already read.
    EXPECT_EQ(proc.rest(), "") << "exactly one rtu line and one tcp line";
    std::remove(state.c_str());
}

TEST(CardsimCommand, SwitchesFromTheCommandLineTakeEffect) {
    // Card 3 only, no TCP endpoint, the request echoed on the line, and "3:4" makes card 3 answer
    // everything with exception code 4.
    CardsimProcess proc({"--rtu-ids", "3", "--no-tcp", "--echo", "--exception", "3:4"});
    const std::string rtu = proc.read_line(10s);
    ASSERT_EQ(rtu.rfind("rtu /dev/", 0), 0u) << rtu;
    test::RawSerialPeer peer(rtu.substr(4), 9600);
    Bytes expected = add_crc(Bytes{3, 0x03, 0, 8, 0, 1});
    peer.write(expected);
    const Bytes reply = add_crc(Bytes{3, 0x83, 0x04});
    // With echo on, the peer reads the 8 request bytes followed by the 5-byte exception reply 3,
    // 0x83, 0x04 plus CRC: 13 bytes in all.
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(peer.read_bytes(expected.size(), 5000ms), expected);
    EXPECT_EQ(proc.stop(SIGINT), 0);
    EXPECT_EQ(proc.rest(), "") << "no tcp line with --no-tcp";
}

TEST(CardsimCommand, HelpListsEverySwitchAndBadOptionsAreRefused) {
    CardsimProcess help({"--help"});
    EXPECT_EQ(help.wait_exit(), 0);
    const std::string text = help.rest();
    for (const char* flag : {"--rtu-ids",
                             "--rtu-baud",
                             "--wire-time",
                             "--echo",
                             "--stray-bytes",
                             "--silent-ids",
                             "--exception",
                             "--card-baud",
                             "--reported-code",
                             "--bad-crc",
                             "--late-reply",
                             "--drop-replies",
                             "--ignore-requests",
                             "--tcp-port",
                             "--tcp-unit",
                             "--no-tcp",
                             "--tcp-reported-unit",
                             "--tcp-driver-fault",
                             "--tcp-readback-xor",
                             "--tcp-drop-every",
                             "--tcp-byte-segments",
                             "--tcp-wrong-tid",
                             "--tcp-no-reply",
                             "--state",
                             "--help"})
        EXPECT_NE(text.find(flag), std::string::npos) << flag;

    // Each malformed argument list must be refused with exit status 2 before the child serves
    // anything; bad[0] names the case in a failure.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--rtu-ids", "0"},
                                                                              {"--rtu-ids", "1,x"},
                                                                              {"--exception", "1"},
                                                                              {"--card-baud", "1:300"},
                                                                              {"--reported-code", "1"},
                                                                              {"--late-reply", "soon"},
                                                                              {"--frobnicate"}}) {
        CardsimProcess proc(bad);
        EXPECT_EQ(proc.wait_exit(), 2) << bad[0];
    }
    // A well-formed but unsupported rate gives status 1, kept apart from the usage error above.
    CardsimProcess unsupported({"--rtu-ids", "1", "--rtu-baud", "14400"});
    EXPECT_EQ(unsupported.wait_exit(), 1);
}

}  // namespace
}  // namespace velmora
