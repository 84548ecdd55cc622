#include "digest/sha256.h"

#include <algorithm>

#include "digest/sha256_compress.h"

namespace mm {
namespace {

constexpr std::array<std::uint32_t, 8> initialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t blockSize = 64;

}  // namespace

void Sha256::start() noexcept {
    state_ = initialHash;
    bitCount_ = 0;
    // The buffer needs no clearing: only the bytes put since the last whole
    // block are ever read from it.
}

void Sha256::put(std::span<const std::uint8_t> piece) noexcept {
    const auto waiting = static_cast<std::size_t>((bitCount_ / 8) % blockSize);
    bitCount_ += 8 * static_cast<std::uint64_t>(piece.size());

    const std::uint8_t* rest = piece.data();
    std::size_t restSize = piece.size();
    if (restSize < blockSize - waiting) {
        std::copy_n(rest, restSize, buffer_.data() + waiting);
        return;
    }

    const Sha256CompressFunction compress = sha256Compress();
    if (waiting != 0) {
        const std::size_t fill = blockSize - waiting;
        std::copy_n(rest, fill, buffer_.data() + waiting);
        compress(state_.data(), buffer_.data(), 1);
        rest += fill;
        restSize -= fill;
    }
    // Whole blocks are hashed where they lie: only a block's incomplete end
    // is ever copied.
    const std::size_t wholeBlocks = restSize / blockSize;
    if (wholeBlocks != 0) {
        compress(state_.data(), rest, wholeBlocks);
        rest += wholeBlocks * blockSize;
        restSize -= wholeBlocks * blockSize;
    }
    std::copy_n(rest, restSize, buffer_.data());
}

Sha256::Digest Sha256::finish() noexcept {
    const std::uint64_t bitLength = bitCount_;
    const auto waiting = static_cast<std::size_t>((bitLength / 8) % blockSize);
    const std::size_t padLength = waiting < 56 ? 56 - waiting : 120 - waiting;

    // The waiting bytes, the pad and the length make one or two last blocks,
    // compressed in one call: the same as putting the pad, then the length.
    std::array<std::uint8_t, 2 * blockSize> tail{};
    std::copy_n(buffer_.data(), waiting, tail.data());
    tail[waiting] = 0x80;
    const std::size_t tailSize = waiting + padLength + 8;
    for (std::size_t i = 0; i < 8; ++i) {
        tail[tailSize - 8 + i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
    }
    sha256Compress()(state_.data(), tail.data(), tailSize / blockSize);

    Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    start();
    return digest;
}

}  // namespace mm
