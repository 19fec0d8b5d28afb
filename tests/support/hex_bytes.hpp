#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

// "01 03 00 08" -> {0x01, 0x03, 0x00, 0x08}: frames in tests are written as they appear in a dump.
inline std::vector<std::uint8_t> hex_bytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

}  // namespace velmora::testing
