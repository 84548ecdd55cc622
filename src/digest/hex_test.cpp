#include "digest/hex.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mm
