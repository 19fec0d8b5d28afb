#include "tcp/modbus_tcp_client.hpp"

#include <exception>
#include <span>
#include <utility>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "common/modbus.hpp"
#include "tcp/tcp_socket.hpp"
#include "tcp/tcp_traffic_tap.hpp"

namespace velmora {

namespace {

constexpr std::size_t MBAP_HEADER_SIZE = 7;

// Modbus puts every 16-bit field on the wire high byte first.
void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

unsigned get_u16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (static_cast<unsigned>(bytes[offset]) << 8) | bytes[offset + 1];
}

}  // namespace

ModbusTcpClient::ModbusTcpClient(std::string host_, int port_, int unit_id_, double timeout_s_)
    : host(std::move(host_)), port(port_), unit_id(unit_id_), timeout_s(timeout_s_) {}

ModbusTcpClient::~ModbusTcpClient() = default;

void ModbusTcpClient::connect() {
    close();
    sock_ = TcpSocket::connect(host, port, timeout_s);
    sock_->set_tap(tap_.get());
}

void ModbusTcpClient::set_traffic(TrafficLog& log) { tap_ = std::make_unique<TcpTrafficTap>(log); }

void ModbusTcpClient::close() {
    if (!sock_) return;
    // Released before the close is attempted: the client is without a connection whatever
    // the platform answers.
    const std::unique_ptr<TcpSocket> sock = std::move(sock_);
    sock->close();
}

bool ModbusTcpClient::is_connected() const { return sock_ != nullptr; }

std::vector<std::uint8_t> ModbusTcpClient::_receive_exact(std::size_t size) {
    if (!sock_) throw ModbusTcpError("La conexion TCP no esta abierta");
    std::vector<std::uint8_t> data;
    data.reserve(size);
    // TCP keeps no message boundaries: a reply may arrive in any number of pieces, and the
    // time-out bounds each receive, not the whole reply.
    while (data.size() < size) {
        const std::vector<std::uint8_t> piece = sock_->receive(size - data.size());
        if (piece.empty()) throw ModbusTcpError("El equipo cerro la conexion");
        data.insert(data.end(), piece.begin(), piece.end());
    }
    return data;
}

std::vector<std::uint8_t> ModbusTcpClient::exchange(const std::vector<std::uint8_t>& pdu) {
    if (!sock_) throw ModbusTcpError("La conexion TCP no esta abierta");
    // Ids run 1..65535 and wrap to 1: a reply carrying 0 never matches a request.
    transaction_id = static_cast<std::uint16_t>((transaction_id % 65535) + 1);

    // MBAP header: transaction id, protocol id 0, length of unit id + PDU, unit id.
    std::vector<std::uint8_t> request;
    request.reserve(MBAP_HEADER_SIZE + pdu.size());
    put_u16(request, transaction_id);
    put_u16(request, 0);
    put_u16(request, static_cast<unsigned>(pdu.size() + 1));
    request.push_back(static_cast<std::uint8_t>(unit_id));
    request.insert(request.end(), pdu.begin(), pdu.end());
    sock_->send_all(request);

    const std::vector<std::uint8_t> header = _receive_exact(MBAP_HEADER_SIZE);
    if (get_u16(header, 0) != transaction_id) throw ModbusTcpError("Transaction ID inesperado");
    const unsigned protocol_id = get_u16(header, 2);
    const unsigned length = get_u16(header, 4);
    // Length counts the unit id byte and at least a function code; a Modbus PDU is at most
    // 253 bytes. Checked before any PDU byte is read, so a bogus length never makes us wait.
    if (protocol_id != 0 || header[6] != unit_id || length < 2 || length > 254) {
        throw ModbusTcpError("Encabezado MBAP invalido");
    }

    std::vector<std::uint8_t> reply = _receive_exact(length - 1);
    if ((reply[0] & 0x80) != 0) {
        // A reply cut after the function code still counts as an exception; its code is -1.
        const long long code = reply.size() >= 2 ? reply[1] : -1;
        throw ModbusTcpError("Excepcion Modbus " + hex2(code));
    }
    return reply;
}

int ModbusTcpClient::read_relay_mask() {
    std::vector<std::uint8_t> pdu{FC_READ_COILS};
    put_u16(pdu, 0);
    put_u16(pdu, RELAY_COUNT);
    const std::vector<std::uint8_t> reply = exchange(pdu);
    // Eight coils fit in one data byte; bit n is coil n, relay K(n+1).
    if (reply.size() != 3 || reply[0] != FC_READ_COILS || reply[1] != 0x01) {
        throw ModbusTcpError("Respuesta de lectura de coils invalida");
    }
    return reply[2];
}

void ModbusTcpClient::write_relay_mask(unsigned mask) {
    const auto request = relay_mask_write_pdu(mask);
    const std::vector<std::uint8_t> pdu(request.begin(), request.end());
    const std::vector<std::uint8_t> reply = exchange(pdu);
    // The acknowledgement echoes the function code, first coil and coil count.
    const std::vector<std::uint8_t> expected(pdu.begin(), pdu.begin() + RELAY_MASK_ACK_SIZE);
    if (reply != expected) throw ModbusTcpError("El equipo no confirmo la escritura FC15");
}

std::vector<std::uint16_t> ModbusTcpClient::read_holding_registers(int address, int quantity) {
    if (address < 0 || address > 0xFFFF || quantity < 0 || quantity > 0xFFFF) {
        throw ValueError("Direccion o cantidad de registros fuera de rango");
    }
    std::vector<std::uint8_t> pdu{FC_READ_HOLDING};
    put_u16(pdu, static_cast<unsigned>(address));
    put_u16(pdu, static_cast<unsigned>(quantity));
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
