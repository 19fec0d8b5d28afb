#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tcp/tcp_socket.hpp"

namespace velmora {

class TcpTrafficTap;
class TrafficLog;

// Client side of Modbus TCP for one relay card: FC01 read coils, FC15 write coils, FC03
// read holding registers. Every reply is checked field by field; a failed check raises
// ModbusTcpError, a socket failure OsError.
//
// One deadline of `timeout_s` bounds each connect (name resolution included) and each
// exchange (the request's send and the whole reply), however the card hands out its bytes.
class ModbusTcpClient {
public:
    using Clock = std::chrono::steady_clock;

    ModbusTcpClient(std::string host, int port, int unit_id, double timeout_s);
    ~ModbusTcpClient();
    ModbusTcpClient(const ModbusTcpClient&) = delete;
    ModbusTcpClient& operator=(const ModbusTcpClient&) = delete;

    void connect();
    void close();
    bool is_connected() const;

    // Records every request and reply of this client's connections in `log` from now on.
    void set_traffic(TrafficLog& log);

    // Exactly `size` bytes, all of them within one time-out from now.
    std::vector<std::uint8_t> _receive_exact(std::size_t size);
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& pdu);
    std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> pdu);

    // Asked at the start of every connect and exchange: no such operation runs past the
    // point it returns (nothing: no limit). A stopping job gives every remaining request one
    // shared end this way.
    using DeadlineLimit = std::function<std::optional<Clock::time_point>()>;
    void set_deadline_limit(DeadlineLimit limit) { deadline_limit_ = std::move(limit); }

    int read_relay_mask();
    void write_relay_mask(unsigned mask);
    std::vector<std::uint16_t> read_holding_registers(int address, int quantity);
    int verify_relay_mask(unsigned expected_mask);

    const std::string host;
    const int port;
    const int unit_id;
    const double timeout_s;
    // Transaction id of the last request sent: 1..65535 then 1 again; survives close/connect.
    std::uint16_t transaction_id = 0;

private:
    Clock::time_point next_deadline() const;
    void receive_into(std::span<std::uint8_t> out, Clock::time_point deadline, TcpSocket::Arrival arrival);
    // The reply's PDU, valid until the next exchange.
    std::span<const std::uint8_t> exchange_in_place(std::span<const std::uint8_t> pdu);
    bool used_before_on_this_connection(unsigned id) const;

    std::unique_ptr<TcpTrafficTap> tap_;  // declared first: outlives the socket that calls it
    std::unique_ptr<TcpSocket> sock_;
    DeadlineLimit deadline_limit_;
    // Requests sent on the current connection (at most 65535, when every id has been used):
    // ids are consecutive, so these are the ids just before `transaction_id`.
    unsigned sent_on_connection_ = 0;
    // Reused by every request: relay writes and reads allocate nothing per exchange.
    std::vector<std::uint8_t> request_;
    std::vector<std::uint8_t> reply_;  // the last reply's PDU, reused likewise
};

// Scoped use: connects on entry, closes on every way out; an error leaving the scope goes on.
// A close failure on a normal way out is thrown from the destructor; while another error is
// unwinding the scope it is dropped so that the original error reaches the caller.
class ScopedConnection {
public:
    explicit ScopedConnection(ModbusTcpClient& client);
    ~ScopedConnection() noexcept(false);
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ModbusTcpClient& client() { return client_; }

private:
    ModbusTcpClient& client_;
    int uncaught_on_entry_;
};

}  // namespace velmora
