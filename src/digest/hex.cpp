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

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text(2 * bytes.size(), '\0');
    writeHex(bytes, text.data());
    return text;
}

}  // namespace mm
