#include "text/escape.h"

#include <gtest/gtest.h>

namespace mm {
namespace {

TEST(EscapeForMessage, ControlsSeparatorsAndIllFormedBytesBecomeHex) {
    struct Case {
        std::string_view input;
        std::string_view shown;
    };
    const Case cases[] = {
        {"", ""},
        {" ~a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", " ~a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {std::string_view("\x00\x01\t\n\r\x1F\x7F", 7), "\\x00\\x01\\x09\\x0a\\x0d\\x1f\\x7f"},
        {"a\xFF\tb\xC3\xA9\n", "a\\xff\\x09b\xC3\xA9\\x0a"},
        // C1 at both ends and in between; U+00A0 after them stays.
        {"\xC2\x80\xC2\x85\xC2\x9B[2J\xC2\x9F\xC2\xA0",
         "\\xc2\\x80\\xc2\\x85\\xc2\\x9b[2J\\xc2\\x9f\xC2\xA0"},
        // The two separators, not their neighbours U+2027 and U+202A.
        {"\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA",
         "\xE2\x80\xA7\\xe2\\x80\\xa8\\xe2\\x80\\xa9\xE2\x80\xAA"},
        // Ill-formed a byte at a time, so a sequence right after one is kept.
        {"\xE2\x82\xC3\xA9", "\\xe2\\x82\xC3\xA9"},
        {"\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"\xFF\xC2\x85\xC2", "\\xff\\xc2\\x85\\xc2"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeForMessage(c.input), c.shown) << c.shown;
}

// The verifier escapes whole failure messages, whose names are escaped already.
TEST(EscapeForMessage, WhatItShowsIsLeftAsItIs) {
    const std::string once = escapeForMessage("x\xC2\x9B\xFF\xE2\x80\xA8\x01");
    EXPECT_EQ(escapeForMessage(once), once);
}

}  // namespace
}  // namespace mm
