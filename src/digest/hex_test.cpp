#include "digest/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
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
    // Runs of 0 to 35 bytes, so each value falls in every place of a group of
    // sixteen and in the bytes after the last whole group.
    for (std::size_t length = 0; length < 36; ++length) {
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

TEST(ParseHex, TakesExactlyTwoLowercaseDigitsPerByte) {
    const struct {
        std::string_view text;
        std::size_t bytes;
        std::vector<std::uint8_t> expected;  // empty with bytes > 0: refused
    } cases[] = {
        {"", 0, {}},
        {"0123456789abcdef", 8, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"00ff", 2, {0x00, 0xFF}},
        {"00FF", 2, {}},   // uppercase
        {"00f", 2, {}},    // too short
        {"00ff0", 2, {}},  // too long
        {"/0", 1, {}},     // the neighbours of the digit ranges in ASCII
        {":0", 1, {}},
        {"`0", 1, {}},
        {"g0", 1, {}},
        {"0@", 1, {}},
        {" 0", 1, {}},
        {std::string_view("0\0", 2), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        std::vector<std::uint8_t> out(c.bytes);
        const bool taken = parseHex(c.text, out);
        // An empty `expected` means refusal only where bytes were asked for; the empty text with 0
        // bytes must be accepted.
        EXPECT_EQ(taken, c.bytes == 0 || !c.expected.empty());
        // After a refusal `out` may be partly written, so its content is compared only on success.
        if (taken) {
            EXPECT_EQ(out, c.expected);
        }
    }
}

// Every character that is no lowercase hex digit, at every place of a
// digest's 64: refused wherever it stands.
TEST(ParseHex, RefusesAnyOtherCharacterAtEveryPlace) {
    const std::string valid(64, 'a');
    std::vector<std::uint8_t> out(32);
    for (unsigned c = 0; c < 256; ++c) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        for (std::size_t at = 0; at < valid.size(); ++at) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            ASSERT_EQ(parseHex(text, out), digit) << "character " << c << " at " << at;
        }
    }
}

TEST(ParseHex, ReadsBackWhatWriteHexWrote) {
    std::vector<std::uint8_t> bytes(256);
    // Each byte value once, so every valid digit pair is parsed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> back(bytes.size());
    // hexText produces its characters through writeHex, so this covers that function too.
    ASSERT_TRUE(parseHex(hexText(bytes), back));
    EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace mm
