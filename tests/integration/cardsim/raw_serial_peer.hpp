#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// The far end of the virtual bus as a bare serial port: raw bytes in and out, so a test can put
// exactly the frame it wants on the line and see every byte that comes back.
class RawSerialPeer {
public:
    RawSerialPeer(std::string path, int rate);
    ~RawSerialPeer();
    RawSerialPeer(const RawSerialPeer&) = delete;
    RawSerialPeer& operator=(const RawSerialPeer&) = delete;

    void set_rate(int rate);
    void close();
    void open();
    void write(const std::vector<std::uint8_t>& bytes);
    // Reads until `count` bytes have arrived or `timeout` has passed; returns what arrived.
    std::vector<std::uint8_t> read_bytes(std::size_t count, std::chrono::milliseconds timeout);

private:
    std::string path_;
    int rate_;
    int fd_ = -1;
};

}  // namespace velmora::test
