#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora {

// "01 03 00 08": two uppercase hex digits a byte, one blank between bytes, none at the ends.
std::string byte_dump(std::span<const std::uint8_t> bytes);

// The dump, or "ninguno" for an empty buffer (time-out messages).
std::string byte_dump_or_none(std::span<const std::uint8_t> bytes);

// "0x05": "0x" and at least two uppercase hex digits. A negative value keeps its sign
// inside the width, so -1 is written "0x-1".
std::string hex2(long long value);

}  // namespace velmora
