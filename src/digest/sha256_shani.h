// The pieces of SHA-256 with the x86 SHA extensions that the single stream and
// the lanes share: two steps per sha256rnds2, the message schedule by
// sha256msg1 and sha256msg2, and the state in the order those instructions use.
#pragma once

#include "digest/sha256_compress.h"

#if MM_SHA256_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_constants.h"

#define MM_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))
#define MM_SHA_NI_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace mm::shaNi {

// Four steps with the schedule words of group `g` (held in m[g % 4]); on the
// way it prepares the later groups' words, as far as the block needs them.
// abef and cdgh hold the working variables in the order the instructions use.
template <std::size_t g>
MM_SHA_NI_INLINE void fourSteps(__m128i& abef, __m128i& cdgh, __m128i (&m)[4]) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256RoundConstants.data() + 4 * g));
    __m128i words = _mm_add_epi32(m[g % 4], k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
    if constexpr (g >= 3 && g <= 14) {
        // Group g + 1 from its W[t-16] + sigma0 (prepared by msg1), W[t-7] and sigma1.
        __m128i& next = m[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, m[g % 4]);
    }
    words = _mm_shuffle_epi32(words, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
    if constexpr (g >= 1 && g <= 12) {
        __m128i& previous = m[(g + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, m[g % 4]);
    }
}

// A block's words, big-endian in memory, as group 0 to 3 of its schedule.
MM_SHA_NI_INLINE void loadBlock(const std::uint8_t* block, __m128i (&m)[4]) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const auto* words = reinterpret_cast<const __m128i*>(block);
    m[0] = _mm_shuffle_epi8(_mm_loadu_si128(words), byteSwap);
    m[1] = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteSwap);
    m[2] = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteSwap);
    m[3] = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteSwap);
}

// From A..H in memory to ABEF and CDGH.
MM_SHA_NI_INLINE void loadState(const std::uint32_t* state, __m128i& abef, __m128i& cdgh) {
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    abef = _mm_alignr_epi8(cdab, efgh, 8);
    cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

// Back to A..H.
MM_SHA_NI_INLINE void storeState(std::uint32_t* state, __m128i abef, __m128i cdgh) {
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace mm::shaNi

#endif
