#include "digest/hex.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace mm {
namespace {

// The two characters of every byte value, so each byte costs one copy.
constexpr std::array<char, 512> pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        table[2 * b] = digits[b >> 4];
        table[2 * b + 1] = digits[b & 0x0F];
    }
    return table;
}();

// Each character's value as a lowercase hex digit, or -1.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
    return table;
}();

}  // namespace

void writeHex(std::span<const std::uint8_t> bytes, char* out) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: their nibbles, high first, each made a digit
    // by adding '0', and 'a' - '0' - 10 more where it is above 9.
    const __m128i low = _mm_set1_epi8(0x0F);
    const auto digits = [](__m128i nibbles) {
        const __m128i letter =
            _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letter);
    };
    for (; bytes.size() - i >= 16; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), low);
        const __m128i lowNibbles = _mm_and_si128(in, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         digits(_mm_unpacklo_epi8(high, lowNibbles)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                         digits(_mm_unpackhi_epi8(high, lowNibbles)));
    }
#endif
    // A byte's two characters are one 16-bit copy from the table.
    for (; i < bytes.size(); ++i) std::memcpy(out + 2 * i, &pairs[2 * std::size_t{bytes[i]}], 2);
}

bool parseHex(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time, each a digit or a letter a to f, or the
    // text is refused; then each two nibbles make a byte.
    const auto within = [](__m128i offset, char count) {
        return _mm_and_si128(_mm_cmpgt_epi8(offset, _mm_set1_epi8(-1)),
                             _mm_cmplt_epi8(offset, _mm_set1_epi8(count)));
    };
    for (; out.size() - i >= 8; i += 8) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 2 * i));
        const __m128i digit = _mm_sub_epi8(in, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(in, _mm_set1_epi8('a'));
        const __m128i isDigit = within(digit, 10);
        const __m128i isLetter = within(letter, 6);
        if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
        const __m128i nibbles = _mm_or_si128(
            _mm_and_si128(isDigit, digit), _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
        // Each pair as a 16-bit word, the high nibble in its low byte.
        const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                                           _mm_srli_epi16(nibbles, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + i), _mm_packus_epi16(bytes, bytes));
    }
#endif
    for (; i < out.size(); ++i) {
        const int high = values[static_cast<unsigned char>(text[2 * i])];
        const int low = values[static_cast<unsigned char>(text[2 * i + 1])];
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text(2 * bytes.size(), '\0');
    writeHex(bytes, text.data());
    return text;
}

}  // namespace mm
