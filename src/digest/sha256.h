// SHA-256 over a message that arrives in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mm {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256() noexcept { start(); }

    void start() noexcept;
    void put(std::span<const std::uint8_t> piece) noexcept;
    void put(const void* bytes, std::size_t size) noexcept {
        put(std::span(static_cast<const std::uint8_t*>(bytes), size));
    }
    // The digest of everything put since the initial value; back to it after.
    Digest finish() noexcept;

private:
    std::array<std::uint32_t, 8> state_;
    std::uint64_t bitCount_;
    std::array<std::uint8_t, 64> buffer_;
};

}  // namespace mm
