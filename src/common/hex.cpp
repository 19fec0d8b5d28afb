/*
 * Formats byte buffers and integers as uppercase hex text; byte_dump_or_none returns a fixed word
 * for an empty buffer and otherwise calls byte_dump.
 */
#include "common/hex.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora {

std::string byte_dump(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Three characters a byte is one more than the dump needs (no trailing blank), so the string
    // never reallocates.
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(' ');
        // High nibble, then low nibble: 0x1F gives '1' then 'F'.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string byte_dump_or_none(std::span<const std::uint8_t> bytes) {
    return bytes.empty() ? std::string("ninguno") : byte_dump(bytes);
}

std::string hex2(long long value) {
    char buf[32];
    if (value < 0) {
        // Width 2 counts the sign: -1 -> "-1", -255 -> "-FF".
        std::snprintf(buf, sizeof buf, "0x-%llX", static_cast<unsigned long long>(-value));
    } else {
        std::snprintf(buf, sizeof buf, "0x%02llX", static_cast<unsigned long long>(value));
    }
    return buf;
}

}  // namespace velmora
