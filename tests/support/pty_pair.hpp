#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A pseudo-terminal pair: the tool opens slave_path() as its serial port, the test plays the
// bus on the master side. The slave's termios (its line rate) is read through the master.
class PtyPair {
public:
    PtyPair();  // std::runtime_error when no pseudo-terminal can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master_fd() const { return master_fd_; }
    bool master_open() const { return master_fd_ >= 0; }

    // The line rate the slave side is set to, in bit/s (0 for a speed outside the table).
    int slave_line_rate() const;
    // Whether the slave side is set to even parity (a pseudo-terminal may drop it).
    bool slave_parity_even() const;

    // Writes all of `bytes` on the master, as the bus would deliver them to the tool.
    void write_master(std::span<const std::uint8_t> bytes);
    // Reads from the master until `n` bytes have come or `timeout_s` has passed.
    std::vector<std::uint8_t> read_master(std::size_t n, double timeout_s);
    // Bytes the tool has written and the master has not read yet.
    std::size_t master_waiting() const;

    // Closing the master hangs the slave up, as unplugging a USB adapter does.
    void close_master();

private:
    int master_fd_ = -1;
    std::string slave_path_;
};

// Runs `body` on its own thread (the peer on the far side of the bus) and joins it when it
// goes out of scope.
class PtyPeer {
public:
    explicit PtyPeer(std::function<void()> body) : thread_(std::move(body)) {}
    ~PtyPeer() {
        if (thread_.joinable()) thread_.join();
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;
    void join() { thread_.join(); }

private:
    std::thread thread_;
};

// Polls `condition` every millisecond until it holds or `timeout_s` passes; its last answer.
bool wait_until(const std::function<bool()>& condition, double timeout_s);

}  // namespace velmora::testing
