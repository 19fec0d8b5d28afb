#include "tcp/modbus_tcp_client.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <utility>

#include "common/errors.hpp"
#include "common/exception_reply.hpp"
#include "common/hex.hpp"
#include "common/modbus.hpp"
#include "tcp/tcp_socket.hpp"
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {

namespace {

constexpr std::size_t MBAP_HEADER_SIZE = 7;
constexpr std::size_t MAX_PDU_SIZE = 253;
constexpr unsigned TRANSACTION_IDS = 65535;  // 1..65535; 0 is never sent

// Modbus puts every 16-bit field on the wire high byte first.
void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

unsigned get_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (static_cast<unsigned>(bytes[offset]) << 8) | bytes[offset + 1];
}

}  // namespace

ModbusTcpClient::ModbusTcpClient(std::string host_, int port_, int unit_id_, double timeout_s_)
    : host(std::move(host_)), port(port_), unit_id(unit_id_), timeout_s(timeout_s_) {}

ModbusTcpClient::~ModbusTcpClient() = default;

ModbusTcpClient::Clock::time_point ModbusTcpClient::next_deadline() const {
    std::optional<Clock::time_point> limit;
    if (deadline_limit_) limit = deadline_limit_();
    return deadline_after(timeout_s, limit.value_or(Clock::time_point::max()));
}

void ModbusTcpClient::connect() {
    close();
    sock_ = TcpSocket::connect(host, port, next_deadline());
    sent_on_connection_ = 0;
    sock_->set_tap(tap_.get());
}

void ModbusTcpClient::set_traffic(TrafficLog& log) {
    auto tap = std::make_unique<TcpTrafficTap>(log);
    // A connection already open reports to the new tap before the old one goes.
    if (sock_) sock_->set_tap(tap.get());
    tap_ = std::move(tap);
}

void ModbusTcpClient::close() {
    if (!sock_) return;
    // Released before the close is attempted: the client is without a connection whatever
    // the platform answers.
    const std::unique_ptr<TcpSocket> sock = std::move(sock_);
    sock->close();
}

bool ModbusTcpClient::is_connected() const { return sock_ != nullptr; }

void ModbusTcpClient::receive_into(std::span<std::uint8_t> out, Clock::time_point deadline,
                                   TcpSocket::Arrival arrival) {
    if (!sock_) throw ModbusTcpError("La conexion TCP no esta abierta");
    // TCP keeps no message boundaries: a reply may arrive in any number of pieces, all of
    // them by the one deadline, so a card that hands out a byte now and then cannot hold us.
    std::size_t got = 0;
    while (got < out.size()) {
        const std::size_t n = sock_->receive_some(out.subspan(got), deadline, arrival);
        if (n == 0) throw ModbusTcpError("El equipo cerro la conexion");
        got += n;
        // A piece short of what was asked: the rest is still on its way.
        arrival = TcpSocket::Arrival::awaited;
    }
}

std::vector<std::uint8_t> ModbusTcpClient::_receive_exact(std::size_t size) {
    if (!sock_) throw ModbusTcpError("La conexion TCP no esta abierta");
    std::vector<std::uint8_t> data(size);
    receive_into(data, next_deadline(), TcpSocket::Arrival::awaited);
    return data;
}

// Ids run consecutively on a connection, so the ids it has used are the ones just before the
// current `transaction_id`, counting back over the wrap from 1 to 65535.
bool ModbusTcpClient::used_before_on_this_connection(unsigned id) const {
    if (id == 0 || id > TRANSACTION_IDS) return false;
    const unsigned back = (transaction_id + TRANSACTION_IDS - id) % TRANSACTION_IDS;
    return back >= 1 && back < sent_on_connection_;
}

std::vector<std::uint8_t> ModbusTcpClient::exchange(const std::vector<std::uint8_t>& pdu) {
    return exchange(std::span<const std::uint8_t>(pdu));
}

std::vector<std::uint8_t> ModbusTcpClient::exchange(std::span<const std::uint8_t> pdu) {
    const std::span<const std::uint8_t> reply = exchange_in_place(pdu);
    return {reply.begin(), reply.end()};
}

std::span<const std::uint8_t> ModbusTcpClient::exchange_in_place(std::span<const std::uint8_t> pdu) {
    if (!sock_) throw ModbusTcpError("La conexion TCP no esta abierta");
    // Ids run 1..65535 and wrap to 1: a reply carrying 0 never matches a request.
    transaction_id = static_cast<std::uint16_t>((transaction_id % TRANSACTION_IDS) + 1);
    // One deadline for the send and the whole reply.
    const Clock::time_point deadline = next_deadline();

    // MBAP header: transaction id, protocol id 0, length of unit id + PDU, unit id.
    request_.clear();
    put_u16(request_, transaction_id);
    put_u16(request_, 0);
    put_u16(request_, static_cast<unsigned>(pdu.size() + 1));
    request_.push_back(static_cast<std::uint8_t>(unit_id));
    request_.insert(request_.end(), pdu.begin(), pdu.end());
    sock_->send_all(request_, deadline);
    if (sent_on_connection_ < TRANSACTION_IDS) ++sent_on_connection_;

    std::array<std::uint8_t, MBAP_HEADER_SIZE> header{};
    for (;;) {
        receive_into(header, deadline, TcpSocket::Arrival::awaited);
        const unsigned reply_id = get_u16(header, 0);
        const unsigned protocol_id = get_u16(header, 2);
        const unsigned length = get_u16(header, 4);
        // Length counts the unit id byte and at least a function code; a Modbus PDU is at most
        // 253 bytes. Checked before any PDU byte is read, so a bogus length never makes us wait.
        const bool header_ok = protocol_id == 0 && header[6] == unit_id && length >= 2 && length <= 254;
        if (reply_id != transaction_id) {
            // Some gateways send a reply twice: a well-formed copy of an earlier reply of this
            // connection is read to its end and dropped, and the wait for ours goes on.
            if (header_ok && used_before_on_this_connection(reply_id)) {
                std::array<std::uint8_t, MAX_PDU_SIZE> dropped;
                receive_into(std::span<std::uint8_t>(dropped.data(), length - 1), deadline,
                             TcpSocket::Arrival::likely_here);
                continue;
            }
            throw ModbusTcpError("Transaction ID inesperado");
        }
        if (!header_ok) throw ModbusTcpError("Encabezado MBAP invalido");

        // The PDU usually came in the header's segment: read without waiting first. Into a
        // buffer of the client's, so that an exchange allocates nothing.
        reply_.resize(length - 1);
        receive_into(reply_, deadline, TcpSocket::Arrival::likely_here);
        if ((reply_[0] & 0x80) != 0) {
            // A reply cut after the function code still counts as an exception; its code is -1.
            const long long code = reply_.size() >= 2 ? reply_[1] : -1;
            throw TcpExceptionReplyError("Excepcion Modbus " + hex2(code));
        }
        return reply_;
    }
}

int ModbusTcpClient::read_relay_mask() {
    const std::array<std::uint8_t, 5> pdu{FC_READ_COILS, 0x00, 0x00, 0x00, RELAY_COUNT};
    const std::span<const std::uint8_t> reply = exchange_in_place(pdu);
    // Eight coils fit in one data byte; bit n is coil n, relay K(n+1).
    if (reply.size() != 3 || reply[0] != FC_READ_COILS || reply[1] != 0x01) {
        throw ModbusTcpError("Respuesta de lectura de coils invalida");
    }
    return reply[2];
}

void ModbusTcpClient::write_relay_mask(unsigned mask) {
    const auto pdu = relay_mask_write_pdu(mask);
    const std::span<const std::uint8_t> reply = exchange_in_place(pdu);
    // The acknowledgement echoes the function code, first coil and coil count.
    if (!std::equal(reply.begin(), reply.end(), pdu.begin(), pdu.begin() + RELAY_MASK_ACK_SIZE)) {
        throw ModbusTcpError("El equipo no confirmo la escritura FC15");
    }
}

std::vector<std::uint16_t> ModbusTcpClient::read_holding_registers(int address, int quantity) {
    if (address < 0 || address > 0xFFFF || quantity < 0 || quantity > 0xFFFF) {
        throw ValueError("Direccion o cantidad de registros fuera de rango");
    }
    const std::array<std::uint8_t, 5> pdu{
        FC_READ_HOLDING, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
        static_cast<std::uint8_t>(quantity >> 8), static_cast<std::uint8_t>(quantity & 0xFF)};
    const std::vector<std::uint8_t> reply = exchange(pdu);
    const std::size_t byte_count = 2 * static_cast<std::size_t>(quantity);
    if (reply.size() != byte_count + 2 || reply[0] != FC_READ_HOLDING || reply[1] != byte_count) {
        throw ModbusTcpError("Respuesta de registros invalida");
    }
    std::vector<std::uint16_t> values;
    values.reserve(static_cast<std::size_t>(quantity));
    for (std::size_t offset = 2; offset < reply.size(); offset += 2) {
        values.push_back(static_cast<std::uint16_t>(get_u16(reply, offset)));
    }
    return values;
}

int ModbusTcpClient::verify_relay_mask(unsigned expected_mask) {
    const int actual = read_relay_mask();
    const unsigned expected = expected_mask & 0xFF;
    if (static_cast<unsigned>(actual) != expected) {
        throw ModbusTcpError("Lectura " + hex2(actual) + "; se esperaba " + hex2(expected));
    }
    return actual;
}

ScopedConnection::ScopedConnection(ModbusTcpClient& client)
    : client_(client), uncaught_on_entry_(std::uncaught_exceptions()) {
    client_.connect();
}

ScopedConnection::~ScopedConnection() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_on_entry_) {
        // Another error is leaving the scope: it is the one the caller must see, and a second
        // exception escaping a destructor during unwinding would terminate the program.
        try {
            client_.close();
        } catch (...) {
        }
        return;
    }
    client_.close();
}

}  // namespace velmora
