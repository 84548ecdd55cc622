// Bytes as lowercase hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mm {

std::string hexText(std::span<const std::uint8_t> bytes);

// The same text written in place: 2 characters per byte at `out`, no terminator.
void writeHex(std::span<const std::uint8_t> bytes, char* out) noexcept;

}  // namespace mm
