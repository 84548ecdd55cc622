// Bytes as lowercase hexadecimal text, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mm {

std::string hexText(std::span<const std::uint8_t> bytes);

// The same text written in place: 2 characters per byte at `out`, no terminator.
void writeHex(std::span<const std::uint8_t> bytes, char* out) noexcept;

// The bytes of exactly 2 * out.size() lowercase hex digits; false for any
// other text (`out` may then hold some of them).
bool parseHex(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace mm
