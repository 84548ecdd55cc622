#include "digest/hex.h"

#include <array>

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

}  // namespace

void writeHex(std::span<const std::uint8_t> bytes, char* out) noexcept {
    for (const std::uint8_t byte : bytes) {
        *out++ = pairs[2 * std::size_t{byte}];
        *out++ = pairs[2 * std::size_t{byte} + 1];
    }
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text(2 * bytes.size(), '\0');
    writeHex(bytes, text.data());
    return text;
}

}  // namespace mm
