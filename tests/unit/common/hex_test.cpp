/*
 * Pins how bytes and numbers are shown: byte_dump writes uppercase two-digit pairs split by one
 * blank, and byte_dump_or_none replaces only an empty dump with its own word.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/hex.hpp"

using namespace velmora;

TEST(ByteDump, UppercasePairsSeparatedBySingleBlanks) {
    const std::vector<std::uint8_t> bytes{0x01, 0x0F, 0xAB, 0x00};
    EXPECT_EQ(byte_dump(bytes), "01 0F AB 00");
    EXPECT_EQ(byte_dump(std::vector<std::uint8_t>{0xFF}), "FF");
}

TEST(ByteDump, EmptyBufferIsBlankOrNinguno) {
    EXPECT_EQ(byte_dump({}), "");
    EXPECT_EQ(byte_dump_or_none({}), "ninguno");
    EXPECT_EQ(byte_dump_or_none(std::vector<std::uint8_t>{0x05}), "05");
}

TEST(Hex2, AtLeastTwoDigitsAndSignedMinusOne) {
    struct Row {
        long long value;
        const char* text;
    } rows[] = {{0, "0x00"}, {5, "0x05"}, {0xAB, "0xAB"}, {0x1FF, "0x1FF"}, {-1, "0x-1"}};
    // A negative value keeps its sign after the prefix, as the -1 row shows.
    for (const auto& row : rows) EXPECT_EQ(hex2(row.value), row.text) << row.value;
}
