/*
 * Checks the one-line detalle text that describe_rtu_traffic gives for single RTU frames and that
 * describe_tcp_traffic gives for Modbus TCP messages, from table rows of dump, direction, mark and
 * expected text. An RTU dump may end in "+crc", and frame_of then appends the computed CRC; TCP
 * dumps are used exactly as written. The rows cover requests, replies, exceptions, frames that are
 * short or malformed, and the marks the capture assigns. For the Echo, OtherCard, BadCrc and
 * Discarded RTU rows, the expected text follows the mark rather than the bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtu/frames.hpp"
#include "rtu/rtu_traffic_text.hpp"
#include "support/hex_bytes.hpp"
#include "tcp/tcp_traffic_text.hpp"

namespace velmora {
namespace {

using testing::hex_bytes;
constexpr auto TX = TrafficDirection::Tx;
constexpr auto RX = TrafficDirection::Rx;

struct TextCase {
    const char* name;
    std::string bytes;  // dump as it appears on the wire
    TrafficDirection direction;
    TrafficMark mark;
    // The exact text expected, compared whole.
    const char* detalle;
};

// RTU frames from the card's register map; the CRCs are those of the worked frames or were
// computed with add_crc by hand in the test below where marked "+crc".
const TextCase RTU_CASES[] = {
    {"fc15_request", "03 0F 00 00 00 08 01 04 +crc", TX, TrafficMark::Request, "ID 3 FC15 mascara 0x04"},
    {"fc15_request_mask_80", "01 0F 00 00 00 08 01 80 FF 35", TX, TrafficMark::Request, "ID 1 FC15 mascara 0x80"},
    {"fc15_reply", "03 0F 00 00 00 08 +crc", RX, TrafficMark::Reply, "ID 3 respuesta FC15"},
    {"fc15_exception", "03 8F 02 +crc", RX, TrafficMark::Reply, "ID 3 excepcion 0x02"},
    {"fc03_request", "01 03 00 08 00 01 05 C8", TX, TrafficMark::Request, "ID 1 FC03 leer registro 8"},
    {"fc03_request_many", "01 03 00 01 00 03 +crc", TX, TrafficMark::Request, "ID 1 FC03 leer 3 registros desde 1"},
    {"fc03_reply", "01 03 02 00 03 F8 45", RX, TrafficMark::Reply, "ID 1 respuesta FC03 valor 3"},
    {"fc03_reply_byte_count_4", "01 03 04 00 03 00 01 +crc", RX, TrafficMark::Reply, "ID 1 respuesta FC03 de 4 bytes"},
    {"fc03_exception", "01 83 02 C0 F1", RX, TrafficMark::Reply, "ID 1 excepcion 0x02"},
    {"broadcast_baud", "00 06 00 08 00 04 08 1A", TX, TrafficMark::Request, "Difusion FC06 codigo 4"},
    {"broadcast_other_register", "00 06 00 02 00 07 +crc", TX, TrafficMark::Request,
     "Difusion FC06 registro 2 valor 7"},
    {"fc15_reply_wrong_count", "01 0F 00 00 00 07 +crc", RX, TrafficMark::Reply, "ID 1 respuesta FC15"},
    {"unknown_function", "05 11 +crc", TX, TrafficMark::Request, "trama incompleta"},
    {"unknown_function_long", "05 11 00 00 00 00 +crc", TX, TrafficMark::Request, "ID 5 FC17 trama inesperada"},
    {"truncated_reply", "03 0F 00 00", RX, TrafficMark::Reply, "trama incompleta"},
    {"garbled_crc", "03 0F 00 00 00 08 00 00", RX, TrafficMark::Reply, "CRC incorrecto"},
    {"empty", "", RX, TrafficMark::Reply, "trama incompleta"},
    {"echo", "01 03 00 08 00 01 05 C8", RX, TrafficMark::Echo, "eco de la peticion"},
    {"other_card", "04 0F 00 00 00 08 +crc", RX, TrafficMark::OtherCard, "trama de otra tarjeta (ID 4)"},
    {"bad_crc_mark", "03 0F 00 00 00 08 00 00", RX, TrafficMark::BadCrc, "CRC incorrecto"},
    {"discarded", "55 AA", RX, TrafficMark::Discarded, "bytes descartados"},
};

// "+crc" at the end of a dump appends the frame's CRC, low byte first.
std::vector<std::uint8_t> frame_of(const std::string& dump) {
    // Everything before "+crc" is parsed, including the trailing space, which hex_bytes skips. "05
    // 11 +crc" gives 05 11 plus two CRC bytes, four in all, and the expected text calls that frame
    // incomplete, while the six-byte form with CRC is decoded.
    const auto plus = dump.find("+crc");
    if (plus == std::string::npos) return hex_bytes(dump);
    return add_crc(hex_bytes(dump.substr(0, plus)));
}

TEST(TrafficText, RtuFramesOfEveryKindAreDecoded) {
    for (const TextCase& c : RTU_CASES) {
        // The case name is streamed so that a failing row identifies itself.
        EXPECT_EQ(describe_rtu_traffic(frame_of(c.bytes), c.direction, c.mark), c.detalle) << c.name;
    }
}

// Modbus TCP from the worked exchanges of the client (unit id 1) and variations of them.
const TextCase TCP_CASES[] = {
    {"read_coils", "00 11 00 00 00 06 01 01 00 00 00 08", TX, TrafficMark::Request,
     "tid 17 unidad 1 FC01 leer 8 coils"},
    {"read_coils_reply", "00 01 00 00 00 04 01 01 01 05", RX, TrafficMark::Reply,
     "tid 1 unidad 1 respuesta FC01 coils 0x05"},
    {"write_coils", "00 02 00 00 00 08 01 0F 00 00 00 08 01 05", TX, TrafficMark::Request,
     "tid 2 unidad 1 FC15 mascara 0x05"},
    {"write_coils_reply", "00 02 00 00 00 06 01 0F 00 00 00 08", RX, TrafficMark::Reply,
     "tid 2 unidad 1 respuesta FC15"},
    {"read_registers", "00 03 00 00 00 06 01 03 00 01 00 03", TX, TrafficMark::Request,
     "tid 3 unidad 1 FC03 leer 3 registros desde 1"},
    {"read_registers_reply", "00 03 00 00 00 09 01 03 06 00 01 01 F6 00 01", RX, TrafficMark::Reply,
     "tid 3 unidad 1 respuesta FC03 valores 1 502 1"},
    {"exception", "00 01 00 00 00 03 01 81 02", RX, TrafficMark::Reply, "tid 1 unidad 1 excepcion FC01 0x02"},
    {"exception_cut", "00 01 00 00 00 02 01 81", RX, TrafficMark::Reply, "tid 1 unidad 1 excepcion FC01 sin codigo"},
    {"reply_with_wrong_tid", "00 09 00 00 00 04 01 01 01 05", RX, TrafficMark::Discarded,
     "tid 9 unidad 1 respuesta FC01 coils 0x05 (descartada)"},
    {"coils_reply_two_bytes", "00 01 00 00 00 05 01 01 02 05 00", RX, TrafficMark::Reply,
     "tid 1 unidad 1 FC01 respuesta inesperada"},
    {"length_one", "00 01 00 00 00 01 01", RX, TrafficMark::Discarded,
     "tid 1 unidad 1 encabezado MBAP invalido (descartada)"},
    {"length_255", "00 01 00 00 00 FF 01 01", RX, TrafficMark::Discarded,
     "tid 1 unidad 1 encabezado MBAP invalido (descartada)"},
    {"header_of_a_rejected_reply", "00 09 00 00 00 04 01", RX, TrafficMark::Discarded,
     "tid 9 unidad 1 longitud incorrecta (descartada)"},
    {"protocol_not_zero", "00 01 00 07 00 04 01 01 01 05", RX, TrafficMark::Reply,
     "tid 1 unidad 1 encabezado MBAP invalido"},
    {"cut_short", "00 01 00 00 00 04 01 01 01", RX, TrafficMark::Discarded,
     "tid 1 unidad 1 longitud incorrecta (descartada)"},
    {"header_only", "00 01 00 00", RX, TrafficMark::Discarded, "bytes descartados"},
    {"truncated_request", "00 01 00 00 00", TX, TrafficMark::Request, "trama incompleta"},
};

TEST(TrafficText, TcpMessagesShowTransactionUnitAndFunction) {
    for (const TextCase& c : TCP_CASES) {
        // The dump is used as written with no CRC added, since Modbus TCP frames carry none. Rows
        // marked Discarded expect "(descartada)" at the end, while the protocol_not_zero row,
        // marked Reply, expects none.
        EXPECT_EQ(describe_tcp_traffic(hex_bytes(c.bytes), c.direction, c.mark), c.detalle) << c.name;
    }
}

}  // namespace
}  // namespace velmora
