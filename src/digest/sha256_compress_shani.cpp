// The block compression of SHA-256 with the x86 SHA extensions, one message.
#include "digest/sha256_compress.h"

#if MM_SHA256_X86

#include <utility>

#include "digest/sha256_shani.h"

namespace mm {
namespace {

// The comma fold runs g from 0 to 15 strictly in order, four rounds each, 64 in all; each step
// needs the state and message words the one before it left.
template <std::size_t... g>
MM_SHA_NI_INLINE void allSteps(__m128i& abef, __m128i& cdgh, __m128i (&m)[4], std::index_sequence<g...>) {
    (shaNi::fourSteps<g>(abef, cdgh, m), ...);
}

}  // namespace

MM_SHA_NI void sha256CompressShaNi(std::uint32_t state[8], const std::uint8_t* blocks,
                                   std::size_t count) noexcept {
    __m128i abef;
    __m128i cdgh;
    // The state stays in this register layout across all blocks, so it is rearranged only on entry
    // and exit.
    shaNi::loadState(state, abef, cdgh);
    for (; count != 0; --count, blocks += 64) {
        // Kept because SHA-256 adds the state from before the block to the result of its rounds.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i m[4];
        shaNi::loadBlock(blocks, m);
        allSteps(abef, cdgh, m, std::make_index_sequence<16>());
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    shaNi::storeState(state, abef, cdgh);
}

}  // namespace mm

#endif
