#include "digest/hex.h"

#include <string_view>

namespace mm {

std::string hexText(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(2 * bytes.size(), '\0');
    std::size_t at = 0;
    for (const std::uint8_t byte : bytes) {
        text[at++] = digits[byte >> 4];
        text[at++] = digits[byte & 0x0F];
    }
    return text;
}

}  // namespace mm
