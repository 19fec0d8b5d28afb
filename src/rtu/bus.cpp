#include "rtu/bus.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"

namespace velmora {

namespace {

std::uint8_t high_byte(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Sends a request frame and waits until it has left the port, so that the reply deadline
// that follows is spent on the reply alone. Bytes still waiting from an earlier exchange
// (a late reply, the echo of a broadcast) are discarded first.
void send_request(SerialPort& port, std::span<const std::uint8_t> data) {
    port.reset_input_buffer();
    port.write(add_crc(data));
    port.drain();
}

}  // namespace

void set_serial_baud(SerialPort& port, int baud_rate, const SleepFn& sleep) {
    rs485_baud_code_or_throw(baud_rate);
    port.reset_input_buffer();
    port.reset_output_buffer();
    if (port.baudrate() != baud_rate) {
        port.set_baudrate(baud_rate);
        // Let the adapter's UART settle on the new rate before anything is sent at it.
        sleep(BAUD_SWITCH_WAIT_S);
    }
    // Whatever arrived while switching was framed at the wrong rate.
    port.reset_input_buffer();
    port.reset_output_buffer();
}

std::uint16_t read_holding_register(SerialPort& port, int slave_id, int register_address) {
    // Register address and count are big-endian; one register.
    const std::array<std::uint8_t, 6> request = {
        low_byte(slave_id), FC_READ_HOLDING, high_byte(register_address), low_byte(register_address), 0x00, 0x01};
    send_request(port, request);
    const std::vector<std::uint8_t> frame = read_holding_register_response(port, slave_id, RESPONSE_TIMEOUT_S);
    const std::string id = "ID " + std::to_string(slave_id);
    if (frame[1] == (FC_READ_HOLDING | EXCEPTION_BIT))
        throw std::runtime_error(id + ": excepcion Modbus " + hex2(frame[2]));
    if (frame.size() != 7 || frame[2] != 2)
        throw std::runtime_error(id + ": respuesta FC03 inesperada: " + byte_dump(frame));
    return static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
}

void broadcast_baud_change(SerialPort& port, int baud_rate) {
    const int code = rs485_baud_code_or_throw(baud_rate);
    // Address 0 reaches every card and none of them answers.
    const std::array<std::uint8_t, 6> request = {
        0x00, FC_WRITE_SINGLE_REGISTER,       high_byte(BAUD_RATE_REGISTER), low_byte(BAUD_RATE_REGISTER),
        0x00, static_cast<std::uint8_t>(code)};
    send_request(port, request);
}

ReplyGuard::ReplyGuard() { last_uncertain_.fill(-std::numeric_limits<double>::infinity()); }

bool ReplyGuard::trusts(int slave_id, double now) const {
    return now > last_uncertain_[static_cast<std::size_t>(slave_id & 0xFF)] + REPLY_HORIZON_S;
}

void ReplyGuard::mark_uncertain(int slave_id, double sent_at) {
    double& last = last_uncertain_[static_cast<std::size_t>(slave_id & 0xFF)];
    last = std::max(last, sent_at);
}

void ReplyGuard::clear(int slave_id) {
    last_uncertain_[static_cast<std::size_t>(slave_id & 0xFF)] = -std::numeric_limits<double>::infinity();
}

namespace {

std::array<std::uint8_t, 1 + RELAY_MASK_PDU_SIZE> fc15_request(int slave_id, unsigned mask) {
    // The slave id, then the relay-mask PDU (coils 0 to 7, one data byte whose bit n is K(n+1)).
    const auto pdu = relay_mask_write_pdu(mask);
    std::array<std::uint8_t, 1 + RELAY_MASK_PDU_SIZE> request{};
    request[0] = low_byte(slave_id);
    std::copy(pdu.begin(), pdu.end(), request.begin() + 1);
    return request;
}

void check_fc15_reply(const std::vector<std::uint8_t>& frame, int slave_id) {
    if (frame[1] == (FC_WRITE_MULTIPLE_COILS | EXCEPTION_BIT))
        throw std::runtime_error("Excepcion Modbus " + hex2(frame[2]));
    // The reply echoes address, start and count; it carries no coil data (the mask is not echoed).
    const auto request = fc15_request(slave_id, 0);
    const auto expected = std::span(request).first(1 + RELAY_MASK_ACK_SIZE);
    if (frame.size() != expected.size() + 2 || !std::equal(expected.begin(), expected.end(), frame.begin()))
        throw std::runtime_error("Respuesta FC15 inesperada: " + byte_dump(frame));
}

}  // namespace

void write_relay_mask(SerialPort& port, int slave_id, unsigned mask) {
    send_request(port, fc15_request(slave_id, mask));
    check_fc15_reply(read_fc15_response(port, slave_id, RESPONSE_TIMEOUT_S), slave_id);
}

void write_relay_mask(SerialPort& port, int slave_id, unsigned mask, ReplyGuard& guard, double reply_timeout_s,
                      const StopWait& wait) {
    const auto request = fc15_request(slave_id, mask);
    for (;;) {
        send_request(port, request);
        const double sent_at = monotonic_s();
        std::vector<std::uint8_t> frame;
        try {
            frame = read_fc15_response(port, slave_id, reply_timeout_s);
        } catch (const TimeoutError&) {
            guard.mark_uncertain(slave_id, sent_at);
            throw;
        }
        if (guard.trusts(slave_id, monotonic_s())) {
            check_fc15_reply(frame, slave_id);
            guard.clear(slave_id);
            return;
        }
        // This may be the late reply to an earlier request, and then this request's own reply
        // may still come. Let every reply that could still come pass, then ask again: the same
        // mask written twice leaves the card as written once.
        guard.mark_uncertain(slave_id, sent_at);
        while (!guard.trusts(slave_id, monotonic_s())) {
            const double left = sent_at + REPLY_HORIZON_S - monotonic_s() + 0.001;
            const bool stopped = wait ? wait(left) : (sleep_s(left), false);
            if (stopped)
                throw UnconfirmedAckError("Respuesta FC15 no confirmada: pudo ser la respuesta tardia de otra orden");
        }
        guard.count_resend();
    }
}

}  // namespace velmora
