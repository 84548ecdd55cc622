// SHA-256 of two messages at once with the ARMv8 SHA-2 instructions. Each
// sha256h/sha256h2 pair needs the previous pair's results, which take several
// cycles, so one message alone leaves the SHA unit idle between its steps;
// the other message's steps fill those cycles. Two are enough: a group of one
// message's steps keeps the cores' one SHA pipe busy nearly as long as the
// group's latency, and a third message would only spill vector registers.
#include "digest/sha256_lanes.h"

#if MM_SHA256_ARMV8

#include <arm_neon.h>

#include <algorithm>
#include <utility>

#include "digest/sha256_constants.h"

// GCC's <arm_neon.h> declares the SHA-2 intrinsics under "+crypto".
#define MM_ARMV8_SHA2 __attribute__((target("+crypto")))
#define MM_ARMV8_SHA2_INLINE __attribute__((target("+crypto"), always_inline)) inline

namespace mm {
namespace {

// One message's share of the loop: its state, and the schedule words of four
// groups (group g in m[g % 4]).
struct Message {
    uint32x4_t abcd;
    uint32x4_t efgh;
    uint32x4_t m[4];
};

// Four message words; they are big-endian.
MM_ARMV8_SHA2_INLINE uint32x4_t loadWords(const std::uint8_t* bytes) {
    return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(bytes)));
}

MM_ARMV8_SHA2_INLINE void loadBlock(Message& x, const std::uint8_t* block) {
    x.m[0] = loadWords(block);
    x.m[1] = loadWords(block + 16);
    x.m[2] = loadWords(block + 32);
    x.m[3] = loadWords(block + 48);
}

// Four steps of both messages with group `g`, each instruction of one beside
// the same of the other, so neither waits on its own result while the
// other's can go; groups 0 to 11 also make the words of group g + 4.
template <std::size_t g>
MM_ARMV8_SHA2_INLINE void fourSteps(Message& x, Message& y) {
    const uint32x4_t k = vld1q_u32(sha256RoundConstants.data() + 4 * g);
    const uint32x4_t wordsX = vaddq_u32(x.m[g % 4], k);
    const uint32x4_t wordsY = vaddq_u32(y.m[g % 4], k);
    if constexpr (g < 12) {
        x.m[g % 4] = vsha256su0q_u32(x.m[g % 4], x.m[(g + 1) % 4]);
        y.m[g % 4] = vsha256su0q_u32(y.m[g % 4], y.m[(g + 1) % 4]);
    }
    const uint32x4_t abcdX = x.abcd;
    const uint32x4_t abcdY = y.abcd;
    x.abcd = vsha256hq_u32(x.abcd, x.efgh, wordsX);
    y.abcd = vsha256hq_u32(y.abcd, y.efgh, wordsY);
    x.efgh = vsha256h2q_u32(x.efgh, abcdX, wordsX);
    y.efgh = vsha256h2q_u32(y.efgh, abcdY, wordsY);
    if constexpr (g < 12) {
        x.m[g % 4] = vsha256su1q_u32(x.m[g % 4], x.m[(g + 2) % 4], x.m[(g + 3) % 4]);
        y.m[g % 4] = vsha256su1q_u32(y.m[g % 4], y.m[(g + 2) % 4], y.m[(g + 3) % 4]);
    }
}

template <std::size_t... g>
MM_ARMV8_SHA2_INLINE void allSteps(Message& x, Message& y, std::index_sequence<g...>) {
    (fourSteps<g>(x, y), ...);
}

// The first `count` blocks of both lanes, side by side.
MM_ARMV8_SHA2 void compressTwo(const Sha256Lane& first, const Sha256Lane& second,
                               std::size_t count) noexcept {
    Message x{vld1q_u32(first.state), vld1q_u32(first.state + 4), {}};
    Message y{vld1q_u32(second.state), vld1q_u32(second.state + 4), {}};
    const std::uint8_t* blocksX = first.blocks;
    const std::uint8_t* blocksY = second.blocks;
    for (; count != 0; --count, blocksX += 64, blocksY += 64) {
        const uint32x4_t abcdX = x.abcd, efghX = x.efgh;
        const uint32x4_t abcdY = y.abcd, efghY = y.efgh;
        loadBlock(x, blocksX);
        loadBlock(y, blocksY);
        allSteps(x, y, std::make_index_sequence<16>());
        x.abcd = vaddq_u32(x.abcd, abcdX);
        x.efgh = vaddq_u32(x.efgh, efghX);
        y.abcd = vaddq_u32(y.abcd, abcdY);
        y.efgh = vaddq_u32(y.efgh, efghY);
    }
    vst1q_u32(first.state, x.abcd);
    vst1q_u32(first.state + 4, x.efgh);
    vst1q_u32(second.state, y.abcd);
    vst1q_u32(second.state + 4, y.efgh);
}

}  // namespace

void sha256LanesArmv8(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    // Busy lanes go in pairs; the longer of a pair ends alone, as does a
    // busy lane left without a partner, on the single stream, which is as
    // fast for one message.
    const Sha256Lane* waiting = nullptr;
    for (std::size_t i = 0; i < laneCount; ++i) {
        const Sha256Lane& lane = lanes[i];
        if (lane.count == 0) continue;
        if (waiting == nullptr) {
            waiting = &lane;
            continue;
        }
        const std::size_t both = std::min(waiting->count, lane.count);
        compressTwo(*waiting, lane, both);
        for (const Sha256Lane* each : {waiting, &lane}) {
            if (each->count > both)
                sha256CompressArmv8(each->state, each->blocks + 64 * both, each->count - both);
        }
        waiting = nullptr;
    }
    if (waiting != nullptr) sha256CompressArmv8(waiting->state, waiting->blocks, waiting->count);
}

}  // namespace mm

#endif
