/*
 * Carries one message from pieces to digest, handing its whole blocks to a lane compression. put()
 * points at blocks in the caller's memory and copies only leftover bytes, which finish() pads in
 * the tail. Waiting blocks must be compressed before the next put() or finish(), since either may
 * replace the pointer and count.
 */
#include <algorithm>

#include "digest/sha256_constants.h"
#include "digest/sha256_lanes.h"
#include "digest/sha256_tail.h"

namespace mm {

void Sha256LaneMessage::start() noexcept {
    state_ = sha256InitialHash;
    bitCount_ = 0;
    blocks_ = nullptr;
    count_ = 0;
}

void Sha256LaneMessage::put(std::span<const std::uint8_t> piece) noexcept {
    const auto held = static_cast<std::size_t>((bitCount_ / 8) % 64);
    bitCount_ += 8 * static_cast<std::uint64_t>(piece.size());
    const std::uint8_t* rest = piece.data();
    std::size_t restSize = piece.size();
    if (held != 0) {
        // Only after a short read in the middle of a file.
        const std::size_t fill = std::min(64 - held, restSize);
        std::copy_n(rest, fill, tail_.data() + held);
        rest += fill;
        restSize -= fill;
        if (held + fill < 64) return;
        sha256Compress()(state_.data(), tail_.data(), 1);
    }
    // With 10 bytes held, a 200-byte piece gives 54 to the tail, leaves two blocks waiting and
    // keeps 18 bytes.
    blocks_ = rest;
    count_ = restSize / 64;
    std::copy_n(rest + 64 * count_, restSize % 64, tail_.data());
}

void Sha256LaneMessage::finish() noexcept {
    const auto held = static_cast<std::size_t>((bitCount_ / 8) % 64);
    // The waiting bytes are at the front of the tail already.
    count_ = sha256Tail(tail_, tail_.data(), held, bitCount_);
    blocks_ = tail_.data();
}

Sha256::Digest Sha256LaneMessage::digest() const noexcept { return sha256DigestOf(state_); }

}  // namespace mm
