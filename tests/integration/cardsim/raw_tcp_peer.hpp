#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace velmora::test {

// A bare TCP client on loopback, for looking at what the virtual card sends byte by byte.
class RawTcpPeer {
public:
    explicit RawTcpPeer(int port);
    ~RawTcpPeer();
    RawTcpPeer(const RawTcpPeer&) = delete;
    RawTcpPeer& operator=(const RawTcpPeer&) = delete;

    void send(const std::vector<std::uint8_t>& bytes);
    // Receives until `count` bytes have arrived, the peer closed, or `timeout` passed. `chunks`
    // gets the size of every recv() that returned data.
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds timeout,
                                      std::vector<std::size_t>* chunks = nullptr);
    bool closed_by_peer() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

}  // namespace velmora::test
