/*
 * Turns one captured RTU frame into a short Spanish description. Passed-over marks get a fixed
 * label. Requests and replies are first checked for a minimum length and a good CRC, then decoded
 * by direction. Each function is recognised by its code and exact size. Anything else falls back
 * to the function name followed by "trama inesperada".
 */
#include "rtu/rtu_traffic_text.hpp"

#include "common/hex.hpp"
#include "rtu/frames.hpp"

namespace velmora {

namespace {

// Reads the big-endian 16-bit field at `offset`; the bytes 0x01 0x2C give 300. The callers check
// the frame size before using it.
unsigned be16(std::span<const std::uint8_t> f, std::size_t offset) {
    return (static_cast<unsigned>(f[offset]) << 8) | f[offset + 1];
}

// "FC15", "FC03": the function code in decimal, as technicians name them.
std::string fc_name(unsigned code) { return (code < 10 ? "FC0" : "FC") + std::to_string(code); }

std::string describe_request(std::span<const std::uint8_t> f) {
    const unsigned addr = f[0];
    const unsigned code = f[1];
    const std::string who = addr == 0 ? std::string("Difusion") : "ID " + std::to_string(addr);
    // Data lengths of our requests without address, function and CRC.
    if (code == FC_WRITE_MULTIPLE_COILS && f.size() == 10 && f[6] == 1 && be16(f, 2) == 0 && be16(f, 4) == 8)
        return who + " FC15 mascara " + hex2(f[7]);
    // A write to the baud rate register is shown as the code it writes; any other register is
    // shown with its address and value.
    if (code == FC_WRITE_SINGLE_REGISTER && f.size() == 8) {
        if (be16(f, 2) == static_cast<unsigned>(BAUD_RATE_REGISTER))
            return who + " FC06 codigo " + std::to_string(be16(f, 4));
        return who + " FC06 registro " + std::to_string(be16(f, 2)) + " valor " + std::to_string(be16(f, 4));
    }
    // An 8-byte FC03 request has the start register at bytes 2–3 and the count at bytes 4–5. A
    // count of 1 reads as a single-register read.
    if (code == FC_READ_HOLDING && f.size() == 8) {
        const unsigned count = be16(f, 4);
        if (count == 1) return who + " FC03 leer registro " + std::to_string(be16(f, 2));
        return who + " FC03 leer " + std::to_string(count) + " registros desde " + std::to_string(be16(f, 2));
    }
    return who + " " + fc_name(code) + " trama inesperada";
}

std::string describe_reply(std::span<const std::uint8_t> f) {
    const unsigned code = f[1];
    const std::string who = "ID " + std::to_string(f[0]);
    // With the exception bit set and 5 bytes, the third byte is the exception code, printed in
    // hex.
    if ((code & EXCEPTION_BIT) != 0 && f.size() == 5) return who + " excepcion " + hex2(f[2]);
    if (code == FC_WRITE_MULTIPLE_COILS && f.size() == 8) return who + " respuesta FC15";
    // A byte-counted reply must be exactly 5 plus the count. For example, 01 03 02 00 2A plus CRC
    // is 7 bytes and prints value 42.
    if (code == FC_READ_HOLDING && f.size() >= 5 && f.size() == 5u + f[2]) {
        if (f[2] == 2) return who + " respuesta FC03 valor " + std::to_string(be16(f, 3));
        return who + " respuesta FC03 de " + std::to_string(f[2]) + " bytes";
    }
    if (code == FC_WRITE_SINGLE_REGISTER && f.size() == 8)
        return who + " respuesta FC06 registro " + std::to_string(be16(f, 2)) + " valor " + std::to_string(be16(f, 4));
    // The exception bit is stripped, so an exception frame of the wrong size is named by its base
    // function code.
    return who + " " + fc_name(code & ~EXCEPTION_BIT) + " trama inesperada";
}

}  // namespace

std::string describe_rtu_traffic(std::span<const std::uint8_t> bytes, TrafficDirection direction, TrafficMark mark) {
    switch (mark) {
        case TrafficMark::Echo:
            return "eco de la peticion";
        case TrafficMark::OtherCard:
            // An empty run cannot show whose frame it was, so the ID is left out.
            return bytes.empty() ? "trama de otra tarjeta"
                                 : "trama de otra tarjeta (ID " + std::to_string(bytes[0]) + ")";
        case TrafficMark::BadCrc:
            return "CRC incorrecto";
        case TrafficMark::Discarded:
            return "bytes descartados";
        case TrafficMark::Request:
        case TrafficMark::Reply:
            break;
    }
    // The shortest frame is an exception reply: address, code, exception code, two CRC bytes.
    if (bytes.size() < 5) return "trama incompleta";
    // Only requests and replies get the length and CRC tests; the passed-over marks above are
    // labelled without them.
    if (!crc_ok(bytes)) return "CRC incorrecto";
    return direction == TrafficDirection::Tx ? describe_request(bytes) : describe_reply(bytes);
}

}  // namespace velmora
