// The end of every SHA-256 message, shared by the streaming and the lane forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mm {

// Writes the waiting bytes (fewer than a block), the pad and the bit length
// into `tail`; gives the blocks they make, one or two.
std::size_t sha256Tail(std::array<std::uint8_t, 128>& tail, const std::uint8_t* waiting,
                       std::size_t waitingSize, std::uint64_t bitLength) noexcept;

// The state's words as the digest's big-endian bytes.
std::array<std::uint8_t, 32> sha256DigestOf(const std::array<std::uint32_t, 8>& state) noexcept;

}  // namespace mm
