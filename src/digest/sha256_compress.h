// The block compression of SHA-256, kept apart from the streaming logic so a
// faster implementation can be chosen at run time without touching callers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mm {

// Compresses `count` consecutive 64-byte blocks into `state`.
using Sha256CompressFunction = void (*)(std::uint32_t state[8], const std::uint8_t* blocks,
                                        std::size_t count) noexcept;

void sha256CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks,
                            std::size_t count) noexcept;

// The implementation in use.
Sha256CompressFunction sha256Compress() noexcept;

}  // namespace mm
