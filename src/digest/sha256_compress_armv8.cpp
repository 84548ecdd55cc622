// The block compression of SHA-256 with the ARMv8 SHA-2 instructions: four
// steps per sha256h/sha256h2 pair, the message schedule by sha256su0 and
// sha256su1. Only this file is built for the instructions, so the program
// still runs on cores without them.
#include "digest/sha256_compress.h"

#if MM_SHA256_ARMV8

#include <arm_neon.h>

#include <utility>

#include "digest/sha256_constants.h"

// GCC's <arm_neon.h> declares the SHA-2 intrinsics under "+crypto".
#define MM_ARMV8_SHA2 __attribute__((target("+crypto")))
#define MM_ARMV8_SHA2_INLINE __attribute__((target("+crypto"), always_inline)) inline

namespace mm {
namespace {

// Four message words; they are big-endian.
MM_ARMV8_SHA2_INLINE uint32x4_t loadWords(const std::uint8_t* bytes) {
    return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(bytes)));
}

// Four steps with the schedule words of group `g` (held in m[g % 4]); groups
// 0 to 11 also turn their words into those of group g + 4.
template <std::size_t g>
MM_ARMV8_SHA2_INLINE void fourSteps(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t (&m)[4]) {
    const uint32x4_t words = vaddq_u32(m[g % 4], vld1q_u32(sha256RoundConstants.data() + 4 * g));
    if constexpr (g < 12) {
        m[g % 4] = vsha256su0q_u32(m[g % 4], m[(g + 1) % 4]);
    }
    const uint32x4_t abcdBefore = abcd;
    abcd = vsha256hq_u32(abcd, efgh, words);
    efgh = vsha256h2q_u32(efgh, abcdBefore, words);
    if constexpr (g < 12) {
        m[g % 4] = vsha256su1q_u32(m[g % 4], m[(g + 2) % 4], m[(g + 3) % 4]);
    }
}

template <std::size_t... g>
MM_ARMV8_SHA2_INLINE void allSteps(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t (&m)[4],
                                   std::index_sequence<g...>) {
    (fourSteps<g>(abcd, efgh, m), ...);
}

}  // namespace

MM_ARMV8_SHA2 void sha256CompressArmv8(std::uint32_t state[8], const std::uint8_t* blocks,
                                       std::size_t count) noexcept {
    uint32x4_t abcd = vld1q_u32(state);
    uint32x4_t efgh = vld1q_u32(state + 4);
    for (; count != 0; --count, blocks += 64) {
        const uint32x4_t abcdBefore = abcd;
        const uint32x4_t efghBefore = efgh;
        uint32x4_t m[4] = {loadWords(blocks), loadWords(blocks + 16), loadWords(blocks + 32),
                           loadWords(blocks + 48)};
        allSteps(abcd, efgh, m, std::make_index_sequence<16>());
        abcd = vaddq_u32(abcd, abcdBefore);
        efgh = vaddq_u32(efgh, efghBefore);
    }
    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}

}  // namespace mm

#endif
