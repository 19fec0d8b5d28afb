/*
 * Turns one captured Modbus TCP message into a short line of text. describe_tcp_traffic reads the
 * transaction and unit ids, checks the MBAP header and the total size, then passes the PDU to
 * describe_request for sent bytes or to describe_reply for received ones. Each decoder recognises
 * only function codes 1, 15 and 3 in the exact shapes tested, and any other PDU is named by its
 * function code as unexpected. Discarded messages get a suffix.
 */
#include "tcp/tcp_traffic_text.hpp"

#include "common/hex.hpp"

namespace velmora {

namespace {

constexpr std::size_t MBAP_SIZE = 7;

unsigned be16(std::span<const std::uint8_t> b, std::size_t offset) {
    return (static_cast<unsigned>(b[offset]) << 8) | b[offset + 1];
}

// Pads to two digits: 3 gives "FC03", 15 gives "FC15".
std::string fc_name(unsigned code) { return (code < 10 ? "FC0" : "FC") + std::to_string(code); }

std::string describe_request(std::span<const std::uint8_t> pdu) {
    const unsigned code = pdu[0];
    // The PDU holds a two-byte start address and a two-byte count; a start of 0 is left out, as in
    // "FC01 leer 8 coils".
    if (code == 0x01 && pdu.size() == 5)
        return "FC01 leer " + std::to_string(be16(pdu, 3)) + " coils" +
               (be16(pdu, 1) != 0 ? " desde " + std::to_string(be16(pdu, 1)) : std::string());
    // Seven bytes are code, address, quantity, a byte count of 1 and that single data byte, which
    // is shown as the mask.
    if (code == 0x0F && pdu.size() == 7 && pdu[5] == 1) return "FC15 mascara " + hex2(pdu[6]);
    if (code == 0x03 && pdu.size() == 5) {
        const unsigned count = be16(pdu, 3);
        return "FC03 leer " + std::to_string(count) + (count == 1 ? " registro" : " registros") + " desde " +
               std::to_string(be16(pdu, 1));
    }
    return fc_name(code) + " trama inesperada";
}

std::string describe_reply(std::span<const std::uint8_t> pdu) {
    const unsigned code = pdu[0];
    // A set high bit marks an exception: 0x83 gives "excepcion FC03" followed by the exception
    // code byte when present.
    if ((code & 0x80) != 0) {
        const std::string fc = fc_name(code & 0x7F);
        return pdu.size() >= 2 ? "excepcion " + fc + " " + hex2(pdu[1]) : "excepcion " + fc + " sin codigo";
    }
    if (code == 0x01 && pdu.size() == 3 && pdu[1] == 1) return "respuesta FC01 coils " + hex2(pdu[2]);
    if (code == 0x0F && pdu.size() == 5) return "respuesta FC15";
    // The byte count must be even and equal to the rest of the PDU; a count of 4 prints two
    // big-endian values.
    if (code == 0x03 && pdu.size() >= 2 && pdu[1] % 2 == 0 && pdu.size() == 2u + pdu[1]) {
        std::string text = "respuesta FC03 valores";
        for (std::size_t i = 2; i + 1 < pdu.size(); i += 2) text += " " + std::to_string(be16(pdu, i));
        return text;
    }
    return fc_name(code) + " respuesta inesperada";
}

}  // namespace

std::string describe_tcp_traffic(std::span<const std::uint8_t> bytes, TrafficDirection direction, TrafficMark mark) {
    // MBAP: transaction id, protocol id, length (unit id + PDU), unit id; all big-endian.
    if (bytes.size() < MBAP_SIZE) return mark == TrafficMark::Discarded ? "bytes descartados" : "trama incompleta";
    const std::string head = "tid " + std::to_string(be16(bytes, 0)) + " unidad " + std::to_string(bytes[6]) + " ";
    const unsigned length = be16(bytes, 4);
    std::string text;
    // The same header limits as the traffic tap; the ids are still shown.
    if (be16(bytes, 2) != 0 || length < 2 || length > 254) {
        text = head + "encabezado MBAP invalido";
    } else if (bytes.size() != MBAP_SIZE - 1 + length) {
        text = head + "longitud incorrecta";
    } else {
        // The PDU starts after the unit id; a length of at least 2 leaves it at least one byte, so
        // the decoders can read pdu[0].
        const std::span<const std::uint8_t> pdu = bytes.subspan(MBAP_SIZE);
        text = head + (direction == TrafficDirection::Tx ? describe_request(pdu) : describe_reply(pdu));
    }
    if (mark == TrafficMark::Discarded) text += " (descartada)";
    return text;
}

}  // namespace velmora
