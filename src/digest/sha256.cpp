#include "digest/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "digest/sha256_compress.h"
#include "digest/sha256_constants.h"
#include "digest/sha256_tail.h"

namespace mm {
namespace {

constexpr std::size_t blockSize = 64;

// A word as its big-endian bytes lie in memory: once a message, a word
// store, not a byte at a time.
template <class Word>
Word bigEndian(Word word) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return word;
    } else if constexpr (sizeof word == 4) {
        return __builtin_bswap32(word);
    } else {
        return __builtin_bswap64(word);
    }
}

}  // namespace

void Sha256::start() noexcept {
    state_ = sha256InitialHash;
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
    const auto waiting = static_cast<std::size_t>((bitCount_ / 8) % blockSize);
    // The waiting bytes, the pad and the length make one or two last blocks,
    // compressed in one call: the same as putting the pad, then the length.
    std::array<std::uint8_t, 2 * blockSize> tail;
    const std::size_t blocks = sha256Tail(tail, buffer_.data(), waiting, bitCount_);
    sha256Compress()(state_.data(), tail.data(), blocks);
    const Digest digest = sha256DigestOf(state_);
    start();
    return digest;
}

std::size_t sha256Tail(std::array<std::uint8_t, 128>& tail, const std::uint8_t* waiting,
                       std::size_t waitingSize, std::uint64_t bitLength) noexcept {
    const std::size_t padLength = waitingSize < 56 ? 56 - waitingSize : 120 - waitingSize;
    if (waiting != tail.data()) std::copy_n(waiting, waitingSize, tail.data());
    tail[waitingSize] = 0x80;
    const std::size_t tailSize = waitingSize + padLength + 8;
    std::fill(tail.data() + waitingSize + 1, tail.data() + tailSize - 8, std::uint8_t{0});
    const std::uint64_t length = bigEndian(bitLength);
    std::memcpy(tail.data() + tailSize - 8, &length, sizeof length);
    return tailSize / blockSize;
}

std::array<std::uint8_t, 32> sha256DigestOf(const std::array<std::uint32_t, 8>& state) noexcept {
    std::array<std::uint8_t, 32> digest;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t word = bigEndian(state[i]);
        std::memcpy(digest.data() + 4 * i, &word, sizeof word);
    }
    return digest;
}

}  // namespace mm
