#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/change_signal.hpp"

namespace velmora {

// Ground truth of the virtual TCP card.
struct TcpCardState {
    int unit_id = 1;
    std::uint8_t coils = 0;            // bit n = coil n = relay K(n+1)
    std::uint64_t writes = 0;          // FC15 writes received and applied
    std::uint64_t reads = 0;           // FC01 coil reads served
    std::uint64_t register_reads = 0;  // FC03 reads served
    std::uint64_t exceptions = 0;      // requests answered with an exception reply
    std::uint64_t requests = 0;        // well-formed requests received
    std::uint64_t connections = 0;     // connections accepted
};

// A Modbus TCP relay card on 127.0.0.1. Holding registers 1..3: reported unit id, reported port,
// outputs-OK flag. Coils 0..7 are the relays. It serves one connection at a time and accepts the
// next when that one closes. Like most single-unit devices it answers whatever unit id the MBAP
// header carries (and echoes it); the unit it reports in register 1 is what tells them apart.
class TcpCardSim {
public:
    using Clock = std::chrono::steady_clock;

    explicit TcpCardSim(int unit_id = 1, int port = 0);  // port 0: a free one
    ~TcpCardSim();
    TcpCardSim(const TcpCardSim&) = delete;
    TcpCardSim& operator=(const TcpCardSim&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    TcpCardState state() const;
    void set_coils(std::uint8_t coils);
    void set_write_log(bool on);
    std::vector<std::uint8_t> write_log() const;  // every applied mask, in order

    // Switches.
    void set_reported_unit(std::optional<int> unit);  // register 1 reports this instead of the unit id
    void set_driver_fault(bool on);                   // register 3 reads 0
    // FC01 answers coils ^ mask; with `reads`, only for the next that many reads, then truthfully.
    void set_readback_xor(std::uint8_t mask, std::optional<int> reads = std::nullopt);
    // The Nth request of every connection is applied, then the connection is closed unanswered.
    void set_drop_every(int n);       // 0: never
    void set_byte_segments(bool on);  // every reply byte in its own segment
    void set_wrong_transaction_id(bool on);
    void set_no_reply(bool on);  // requests are applied but never answered

    void set_on_request(std::function<void()> callback);
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

private:
    void run();
    void serve(int conn);
    bool read_exact(int conn, std::uint8_t* out, std::size_t n);
    bool send_reply(int conn, const std::vector<std::uint8_t>& bytes, bool segments);
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& pdu);
    bool stopping() const;
    void notify_changed();

    std::string host_ = "127.0.0.1";
    int port_ = 0;
    int listen_fd_ = -1;
    int wake_fd_ = -1;

    mutable std::mutex mu_;
    TcpCardState st_;
    bool log_on_ = false;
    std::vector<std::uint8_t> log_;
    std::optional<int> reported_unit_;
    bool driver_fault_ = false;
    std::uint8_t xor_mask_ = 0;
    std::optional<int> xor_reads_;
    int drop_every_ = 0;
    bool segments_ = false;
    bool wrong_tid_ = false;
    bool no_reply_ = false;
    std::function<void()> on_request_;
    bool stop_ = false;

    ChangeSignal changes_;
    std::thread thread_;
};

}  // namespace velmora
