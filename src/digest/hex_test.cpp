#include "digest/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace mm {
namespace {

TEST(HexText, RendersEachByteAsTwoLowercaseDigits) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{0x00, 0x0F, 0xF0, 0xFF}, "000ff0ff"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexText(c.bytes), c.text);
    }
}

TEST(HexText, EveryByteValueAtEveryPositionOfAGroup) {
    // Runs of 0 to 9 bytes, so each value falls in every place of a group of
    // four and in the bytes after the last whole group.
    for (std::size_t length = 0; length < 10; ++length) {
        for (unsigned value = 0; value < 256; ++value) {
            std::vector<std::uint8_t> bytes(length);
            std::string expected;
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = static_cast<std::uint8_t>(value + 37 * i);
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", unsigned{bytes[i]});
                expected += digits;
            }
            ASSERT_EQ(hexText(bytes), expected) << "length " << length << ", value " << value;
        }
    }
}

}  // namespace
}  // namespace mm
