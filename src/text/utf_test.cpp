/*
 * Checks both directions of the conversion, the strict and lenient handling of lone surrogates,
 * and the validity scan. Expected texts are spelled out as escapes, so a wrong boundary in the
 * decoder shows up as a changed number of replacements. The scan is tested both at chosen places
 * around its wide steps and by moving sequences through texts of many lengths.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

#include "failure/failure.h"

namespace mm {
namespace {

TEST(Utf8ToUtf16, WellFormedTextKeepsEveryCodePoint) {
    EXPECT_EQ(utf8ToUtf16(""), u"");
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
}

TEST(Utf8ToUtf16, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        const char* input;
        std::u16string expected;
    };
    // The count of U+FFFD shows where decoding resumes: E2 82 is a valid beginning and gives one,
    // while ED refuses A0 as its second byte, so ED, A0 and 80 give one each.
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\x80z", u"a\uFFFDz"},
        {"\xE2\x82", u"\uFFFD"},  // truncated three-byte sequence
        {"\xE2\x82z", u"\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.input), c.expected) << c.input;
}

TEST(Utf16ToUtf8Strict, PairsBecomeOneFourByteSequence) {
    EXPECT_EQ(utf16ToUtf8Strict(u"x\u00E9\U0001F600"), "x\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf16ToUtf8Strict, LoneSurrogatesRaiseTheirFixedTexts) {
    struct Case {
        std::u16string input;
        const char* message;
    };
    // Literals are split after an escape where a hex digit follows, since \xD800b would be read as
    // one longer escape. In the third case the first unit fails before the valid pair behind it is
    // reached.
    const Case cases[] = {
        {u"ab\xD800", "surrogate UTF-16 high value past end of string"},
        {std::u16string(u"a\xD800"
                        u"b"),
         "surrogate UTF-16 low value out of range"},
        {std::u16string(u"\xD800\xD800\xDC00"), "surrogate UTF-16 low value out of range"},
        {std::u16string(u"a\xDC00"), "unpaired surrogate UTF-16 value"},
    };
    for (const Case& c : cases) {
        try {
            (void)utf16ToUtf8Strict(c.input);
            // Without this, a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const UTFException& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
}

// Covers a low unit with no high before it and a high unit that ends the text.
TEST(Utf16ToUtf8Lenient, LoneSurrogatesBecomeReplacements) {
    EXPECT_EQ(utf16ToUtf8Lenient(std::u16string(u"a\xDC00"
                                                u"b\xD800")),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(Utf8Checks, Validity) {
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("bad\xFF"));
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));
    // Around the eight-byte steps of the ASCII scan: a sequence across a
    // step, a fault right after one, at the end, and in a step's last byte.
    EXPECT_TRUE(
        isValidUtf8("1234567\xC3\xA9"
                    "89abcdef"));
    // The first eight bytes pass as ASCII, which leaves the scan exactly on the stray 80.
    EXPECT_FALSE(
        isValidUtf8("12345678\x80"
                    "9abcdefgh"));
    EXPECT_FALSE(isValidUtf8("12345678abcdefg\xC3"));
    EXPECT_FALSE(
        isValidUtf8("1234567\xFF"
                    "abcdefgh"));
}

// ASCII text of every length up to a few of the scan's steps, with a
// sequence put at every place: the steps and the tail judge it alike.
TEST(Utf8Checks, ASequenceCountsWhereverItFalls) {
    const struct {
        std::string_view sequence;
        bool valid;
    } cases[] = {{"\xC3\xA9", true}, {"\xF0\x90\x8D\x88", true}, {"\x80", false}, {"\xFF", false},
                 {"\xC3", false},    {"\xE2\x82", false}};
    for (const auto& c : cases) {
        // Lengths below 8 never reach a wide step; 39 allows two steps of sixteen and a tail of
        // seven, judged through the last eight bytes.
        for (std::size_t length = c.sequence.size(); length < 40; ++length) {
            for (std::size_t at = 0; at + c.sequence.size() <= length; ++at) {
                std::string text(length, 'a');
                text.replace(at, c.sequence.size(), c.sequence);
                ASSERT_EQ(isValidUtf8(text), c.valid) << "length " << length << ", at " << at;
            }
        }
    }
}

// U+10348 crosses UTF-16 as the pair D800 DF48, so both surrogate formulas must agree.
TEST(Utf8RoundTrip, ValidTextSurvives) {
    const std::string text = "mods/\xCE\xB1\xCE\xB2/\xF0\x90\x8D\x88.txt";
    EXPECT_EQ(utf16ToUtf8Strict(utf8ToUtf16(text)), text);
}

}  // namespace
}  // namespace mm
