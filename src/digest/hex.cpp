#include "digest/hex.h"

#include <array>
#include <cstring>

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
    // A byte's two characters are one 16-bit copy from the table.
    const auto put = [&out](std::uint8_t byte) {
        std::memcpy(out, &pairs[2 * std::size_t{byte}], 2);
        out += 2;
    };
    std::size_t i = 0;
    // Four bytes a turn: a digest's 32 take eight turns of the loop, not 32.
    for (; bytes.size() - i >= 4; i += 4) {
        put(bytes[i]);
        put(bytes[i + 1]);
        put(bytes[i + 2]);
        put(bytes[i + 3]);
    }
    for (; i < bytes.size(); ++i) put(bytes[i]);
}

bool parseHex(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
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
