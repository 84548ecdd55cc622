// SHA-256 over many messages at once: one compression call advances several
// independent messages ("lanes"), so a processor's hashing units are kept busy
// while each message's own rounds wait on one another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"

namespace mm {

// One message's share of a compression call: its state and its next
// `count` consecutive 64-byte blocks. A lane with no blocks is left as it is.
struct Sha256Lane {
    std::uint32_t* state;
    const std::uint8_t* blocks;
    std::size_t count;
};

// The most lanes any compression takes in one call.
constexpr std::size_t sha256MaxLanes = 16;

// Compresses each lane's blocks into its state; `laneCount` is at most the
// compression's width, and the lanes may end at different blocks.
using Sha256LanesFunction = void (*)(Sha256Lane* lanes, std::size_t laneCount) noexcept;

struct Sha256LaneCompression {
    Sha256LanesFunction compress = nullptr;  // null when this processor cannot run it
    std::size_t width = 0;                   // the messages it is given at once
    Sha256Implementation which = Sha256Implementation::portable;
};

// The natural width of each compression in lanes. The portable one runs its
// lanes one after another, so it gains nothing from more than one.
constexpr std::size_t sha256PortableLanes = 1;
constexpr std::size_t sha256ShaNiLanes = 3;
constexpr std::size_t sha256Avx2Lanes = 8;
constexpr std::size_t sha256Avx512Lanes = 16;
constexpr std::size_t sha256Armv8Lanes = 2;

void sha256LanesPortable(Sha256Lane* lanes, std::size_t laneCount) noexcept;
#if MM_SHA256_X86
void sha256LanesShaNi(Sha256Lane* lanes, std::size_t laneCount) noexcept;
void sha256LanesAvx2(Sha256Lane* lanes, std::size_t laneCount) noexcept;
void sha256LanesAvx512(Sha256Lane* lanes, std::size_t laneCount) noexcept;
#endif
#if MM_SHA256_ARMV8
void sha256LanesArmv8(Sha256Lane* lanes, std::size_t laneCount) noexcept;
#endif

// Every lanes compression built for this processor family, whether or not
// this processor runs it.
inline constexpr Sha256Implementation sha256EveryLanes[] = {
    Sha256Implementation::portable,
#if MM_SHA256_X86
    Sha256Implementation::shaNi,    Sha256Implementation::avx2, Sha256Implementation::avx512,
#endif
#if MM_SHA256_ARMV8
    Sha256Implementation::armv8,
#endif
};

// Two lanes compressions and the calls each takes: where the wider one pays
// only with enough of its lanes busy, each with enough blocks, the narrower
// takes the other calls, in parts of its own width.
struct Sha256LanePlan {
    Sha256LaneCompression narrow;
    Sha256LaneCompression wide;
    // For each number of busy lanes, the fewest blocks each for which the
    // wide one takes the call; 0: it never does.
    std::array<std::size_t, sha256MaxLanes + 1> wideFromBlocks{};
};

// Compresses each lane's blocks as sha256Lanes() does, through the plan's
// choice for this call: by its lanes with blocks and the fewest blocks any of
// them has. `laneCount` is at most the wide compression's width.
void sha256LanesPlanned(const Sha256LanePlan& plan, Sha256Lane* lanes, std::size_t laneCount) noexcept;

// The plan this process follows, made once (sha256_choice.h); both of its
// compressions run here and gave the known answers. Where no wider compression pays, both are the same one
// and the wide one takes no call.
const Sha256LanePlan& sha256LanePlan() noexcept;

// The lanes compression of one implementation at its natural width, or one
// with a null function when this processor cannot run it. `automatic` gives
// the one measured fastest among those this processor runs that gave the
// known answers, or, where a
// plan chooses between two per call, that plan at the wider one's width.
Sha256LaneCompression sha256LanesFor(Sha256Implementation which) noexcept;

// The lanes compression in use.
Sha256LaneCompression sha256Lanes() noexcept;

// Makes sha256Lanes() give that implementation from now on, for tests and
// benchmarks, with `width` lanes (0: its natural width; the portable one
// takes any width up to sha256MaxLanes, the others at most their own).
// `automatic` returns to the processor's own choice. False, and nothing
// changed, when it cannot be run so.
bool forceSha256Lanes(Sha256Implementation which, std::size_t width = 0) noexcept;

// One message hashed in a lane: it keeps its state and the bytes of an
// incomplete block, and shows the whole blocks that wait for a compression.
class Sha256LaneMessage {
public:
    Sha256LaneMessage() noexcept { start(); }
    Sha256LaneMessage(const Sha256LaneMessage&) = delete;
    Sha256LaneMessage& operator=(const Sha256LaneMessage&) = delete;

    void start() noexcept;
    // Takes the next piece while nothing waits. Its whole blocks wait where
    // they lie, so the piece must stay until they are compressed; a block
    // that the piece completes is compressed at once, on its own.
    void put(std::span<const std::uint8_t> piece) noexcept;
    // The pad and the length, while nothing waits: the last one or two
    // blocks then wait.
    void finish() noexcept;

    std::size_t waiting() const noexcept { return count_; }
    // The next `count` of the waiting blocks, as a lane of a compression call.
    Sha256Lane lane(std::size_t count) noexcept { return {state_.data(), blocks_, count}; }
    // After a call compressed `count` of them.
    void compressed(std::size_t count) noexcept {
        blocks_ += 64 * count;
        count_ -= count;
    }
    // The digest, once finish()'s blocks are compressed.
    Sha256::Digest digest() const noexcept;

private:
    std::array<std::uint32_t, 8> state_;
    std::uint64_t bitCount_ = 0;
    const std::uint8_t* blocks_ = nullptr;
    std::size_t count_ = 0;
    std::array<std::uint8_t, 128> tail_;  // an incomplete block, then the last blocks
};

}  // namespace mm
