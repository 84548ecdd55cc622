// Bytes as lowercase hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mm {

std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace mm
