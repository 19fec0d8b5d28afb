#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<std::uint8_t>;

// "00 01 0F" -> {0x00, 0x01, 0x0F}.
Bytes hex_bytes(std::string_view text);

// The answer to one request: segments sent one after another, each in its own send, then
// either the connection stays open or the server closes it. With `echo_transaction_id` the
// first two bytes of the first segment are replaced by the request's transaction id, for
// replies whose id the test cannot know beforehand (a job that reconnects starts again at 1).
struct ScriptedReply {
    std::vector<Bytes> segments;
    bool close_after = false;
    bool echo_transaction_id = false;
};

// A Modbus TCP peer on 127.0.0.1, port chosen by the system. It reads each request by its
// MBAP length, records it, and answers with the next reply of the script; once the script has
// run out it answers nothing and waits for the client to hang up. Connections are served one
// after another, and the script goes on across them.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<ScriptedReply> script,
                            std::chrono::milliseconds segment_gap = std::chrono::milliseconds(0));
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }

    // Every complete request received so far, in order, across connections.
    std::vector<Bytes> requests() const;

    // Waits until `count` connections have ended (closed by either side); false if the
    // deadline passes first.
    bool wait_for_connections_ended(std::size_t count, std::chrono::milliseconds deadline);

    std::size_t connections_accepted() const;

    // Waits until `count` requests have been received; false if the deadline passes first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline);

private:
    void run();
    void serve(int conn);
    // Reads exactly `size` bytes; false on end of stream, error or stop.
    bool read_exact(int conn, std::uint8_t* out, std::size_t size);
    // True when `fd` is readable; false once the server is being stopped.
    bool wait_readable(int fd);
    // Waits `duration` unless stopped first (false).
    bool pause(std::chrono::milliseconds duration);
    bool stop_requested() const;

    std::vector<ScriptedReply> script_;
    std::size_t next_reply_ = 0;
    std::chrono::milliseconds segment_gap_;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> requests_;
    std::size_t ended_ = 0;
    std::size_t accepted_ = 0;

    std::thread thread_;
};

}  // namespace velmora::test
