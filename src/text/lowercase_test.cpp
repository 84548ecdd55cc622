// The simple lowercase mapping, checked at its 6.1 boundaries.
#include "text/lowercase.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mm {
namespace {

TEST(SimpleLowercase, MapsAsUnicode61Does) {
    struct Case {
        char32_t from;
        char32_t to;
    };
    const Case cases[] = {
        {U'A', U'a'},       {U'Z', U'z'},         {U'@', U'@'},         {U'[', U'['},     {U'a', U'a'},
        {0x00C0, 0x00E0},   {0x00D7, 0x00D7},     {0x00DF, 0x00DF},     {0x0100, 0x0101}, {0x0101, 0x0101},
        {0x0130, 0x0069},   {0x0178, 0x00FF},     {0x01C5, 0x01C6},     {0x0526, 0x0527}, {0x10C7, 0x2D27},
        {0x1E9E, 0x00DF},   {0x2126, 0x03C9},     {0x212A, 0x006B},     {0xA7AA, 0x0266}, {0xFF21, 0xFF41},
        {0x10400, 0x10428}, {0xA7AB, 0xA7AB},     {0x13A0, 0x13A0},     {0x1C90, 0x1C90}, {0x2C2F, 0x2C2F},
        {0x1E900, 0x1E900}, {0x10FFFF, 0x10FFFF}, {0x110041, 0x110041},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(simpleLowercase(c.from)), static_cast<std::uint32_t>(c.to))
            << std::hex << "U+" << static_cast<std::uint32_t>(c.from);
    }
}

// Every lowercase form is its own lowercase form: a run of the table that
// reached past its letters would map a lowercase letter again.
TEST(SimpleLowercase, IsIdempotent) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const char32_t lower = simpleLowercase(c);
        if (simpleLowercase(lower) != lower) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c);
            break;
        }
    }
}

}  // namespace
}  // namespace mm
