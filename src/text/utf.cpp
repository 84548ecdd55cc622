// UTF-8 and UTF-16 conversions.
#include "text/utf.h"

#include <cstdint>
#include <cstring>

#include "failure/failure.h"

namespace mm {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Expects a Unicode scalar value: nothing here rejects a surrogate or a value above U+10FFFF, so
// fromUtf16 swaps lone surrogates out before it calls this.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isHigh(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// The strict form throws at the first lone surrogate and so returns no partial text; the lenient
// one puts U+FFFD in its place and goes on.
template <bool strict>
std::string fromUtf16(std::u16string_view text) {
    std::string out;
    // Exact for ASCII alone; other units take two or three bytes each, so the string may still
    // grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        char32_t c = u;
        if (isHigh(u)) {
            if (i + 1 == text.size()) {
                if constexpr (strict) throw UTFException("surrogate UTF-16 high value past end of string");
                c = replacement;
            } else if (!isLow(text[i + 1])) {
                if constexpr (strict) throw UTFException("surrogate UTF-16 low value out of range");
                // Only the high unit is consumed, and the next is judged afresh: D800 D800 DC00
                // gives U+FFFD, then the pair's U+10000.
                c = replacement;
            } else {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                ++i;
            }
        } else if (isLow(u)) {
            if constexpr (strict) throw UTFException("unpaired surrogate UTF-16 value");
            c = replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

// Needs at < text.size(), as the first byte is read unchecked. Each early return leaves length 0
// and illFormed at 1 or more, so a caller that skips that many bytes always moves on.
Utf8Step decodeUtf8(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(at);
    Utf8Step step;
    if (b0 < 0x80) {
        step.codePoint = b0;
        step.length = 1;
        return step;
    }
    std::size_t length;
    // The range allowed for the second byte alone. Narrowing it after E0 and F0 shuts out overlong
    // forms, after ED the surrogates, and after F4 values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return step;
    }
    const std::size_t left = text.size() - at;
    // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and the value grows 0x2,
    // 0x82, 0x20AC.
    char32_t value = static_cast<char32_t>(b0 & (0xFFu >> (length + 1)));
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= left) return step;
        const unsigned char b = byte(at + k);
        if (k == 1 ? (b < low || b > high) : !isContinuation(b)) return step;
        value = (value << 6) | (b & 0x3F);
        // Counts the bytes accepted so far, so a later failure reports them as one subpart: E2 82
        // followed by z leaves 2, and z is decoded on its own.
        step.illFormed = k + 1;
    }
    step.codePoint = value;
    step.length = length;
    return step;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes
    // become two units at most.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decodeUtf8(text, i);
        if (step.length == 0) {
            out.push_back(static_cast<char16_t>(replacement));
            i += step.illFormed;
            continue;
        }
        const char32_t c = step.codePoint;
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += step.length;
    }
    return out;
}

std::string utf16ToUtf8Strict(std::u16string_view text) { return fromUtf16<true>(text); }

std::string utf16ToUtf8Lenient(std::u16string_view text) { return fromUtf16<false>(text); }

bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        // Most text is ASCII: eight such bytes at a time, no decoding for them.
        std::uint64_t eight = 0;
        if (text.size() - i >= 2 * sizeof eight) {
            // Sixteen at a time where there are: a manifest line is mostly ASCII.
            std::uint64_t more = 0;
            std::memcpy(&eight, text.data() + i, sizeof eight);
            std::memcpy(&more, text.data() + i + sizeof eight, sizeof more);
            // The top bit of each byte is clear only in ASCII, so the test holds in either byte
            // order.
            if (((eight | more) & 0x8080808080808080ULL) == 0) {
                i += 2 * sizeof eight;
                continue;
            }
        }
        if (text.size() - i >= sizeof eight) {
            std::memcpy(&eight, text.data() + i, sizeof eight);
            if ((eight & 0x8080808080808080ULL) == 0) {
                i += sizeof eight;
                continue;
            }
        } else if (text.size() >= sizeof eight) {
            // The last few bytes, as the last eight: a name's end is mostly ASCII too.
            std::memcpy(&eight, text.data() + text.size() - sizeof eight, sizeof eight);
            // Fewer than eight bytes are left, so these eight cover them all and overlap some
            // already judged. A non-ASCII byte in the overlap proves no fault; it only sends the
            // rest through the slower path below.
            if ((eight & 0x8080808080808080ULL) == 0) return true;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        // i stands at the start of a sequence here, because the steps above pass over ASCII alone
        // and this one moves by whole sequences.
        const std::size_t length = decodeUtf8(text, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace mm
