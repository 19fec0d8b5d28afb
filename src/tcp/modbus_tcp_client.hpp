#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TcpSocket;
class TrafficLog;
class TcpTrafficTap;

// Client side of Modbus TCP for one relay card: FC01 read coils, FC15 write coils, FC03
// read holding registers. Every reply is checked field by field; a failed check raises
// ModbusTcpError, a socket failure OsError.
class ModbusTcpClient {
public:
    ModbusTcpClient(std::string host, int port, int unit_id, double timeout_s);
    ~ModbusTcpClient();
    ModbusTcpClient(const ModbusTcpClient&) = delete;
    ModbusTcpClient& operator=(const ModbusTcpClient&) = delete;

    void connect();
    void close();
    bool is_connected() const;

    // Records every request and reply of this client's connections in `log` from the next
    // connect on.
    void set_traffic(TrafficLog& log);

    std::vector<std::uint8_t> _receive_exact(std::size_t size);
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& pdu);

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
    std::unique_ptr<TcpTrafficTap> tap_;  // declared first: outlives the socket that calls it
    std::unique_ptr<TcpSocket> sock_;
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
