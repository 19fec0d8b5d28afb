/*
 * Builds the CRC-16/MODBUS lookup table at compile time and uses it to compute, append and check
 * frame CRCs, and maps each supported RS485 rate to the baud code a card stores. The rate-to-code
 * map is built once, on first use, from the positions in RS485_BAUD_RATES.
 */
#include "rtu/frames.hpp"

#include <string>

#include "common/errors.hpp"

namespace velmora {

namespace {

// Table form of the bit-by-bit algorithm: entry b is the register after shifting b through
// eight rounds of "shift right, XOR 0xA001 when the low bit was 1".
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t reg = static_cast<std::uint16_t>(b);
        for (int i = 0; i < 8; ++i)
            reg = (reg & 1U) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001U) : static_cast<std::uint16_t>(reg >> 1);
        table[b] = reg;
    }
    return table;
}

constexpr auto CRC_TABLE = make_crc_table();

}  // namespace

const std::map<int, int>& rs485_baud_code_map() {
    // Code is the rate's index in RS485_BAUD_RATES, so 9600 at index 3 maps to 3; a static local
    // keeps one map for the program's life.
    static const std::map<int, int> map = [] {
        std::map<int, int> m;
        for (std::size_t i = 0; i < RS485_BAUD_RATES.size(); ++i) m[RS485_BAUD_RATES[i]] = static_cast<int>(i);
        return m;
    }();
    return map;
}

std::optional<int> RS485_BAUD_CODE(int baud_rate) {
    const auto& map = rs485_baud_code_map();
    auto it = map.find(baud_rate);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

int rs485_baud_code_or_throw(int baud_rate) {
    const auto code = RS485_BAUD_CODE(baud_rate);
    if (!code) throw ValueError("Baud rate RS485 no admitido: " + std::to_string(baud_rate));
    return *code;
}

std::uint16_t modbus_crc(std::span<const std::uint8_t> data) {
    std::uint16_t reg = 0xFFFF;
    // One table lookup replaces eight shift rounds: the low byte of register XOR data byte picks
    // the entry, which is XORed into the register shifted right by eight.
    for (std::uint8_t byte : data) reg = static_cast<std::uint16_t>((reg >> 8) ^ CRC_TABLE[(reg ^ byte) & 0xFF]);
    return reg;
}

std::vector<std::uint8_t> add_crc(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    const std::uint16_t crc = modbus_crc(data);
    // Low byte first: a CRC of 0x1234 appends 0x34 then 0x12, the order crc_ok reads back.
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

bool crc_ok(std::span<const std::uint8_t> frame) {
    // A frame under two bytes has no CRC field to compare, so it is rejected before indexing n -
    // 2.
    if (frame.size() < 2) return false;
    const std::size_t n = frame.size();
    const std::uint16_t got = static_cast<std::uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
    return got == modbus_crc(frame.first(n - 2));
}

}  // namespace velmora
