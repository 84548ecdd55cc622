// The block compression of SHA-256 for x86-64 processors with AVX2 and BMI2
// but no SHA extensions. The message schedule of the next two blocks is built
// in the two halves of 256-bit registers while the scalar steps of the
// current two run, one group of four words every eight steps, so the vector
// work fills the gaps the scalar dependency chain leaves.
#include "digest/sha256_compress.h"

#if MM_SHA256_X86

#include <immintrin.h>

#include "digest/sha256_constants.h"

#define MM_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define MM_AVX2_INLINE __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

namespace mm {
namespace {

// Each group of four round constants twice, once per block of a pair.
struct PairedConstants {
    std::uint32_t words[128];
};

constexpr PairedConstants pairedConstants = [] {
    PairedConstants table{};
    for (std::size_t t = 0; t < 64; ++t) {
        table.words[8 * (t / 4) + t % 4] = sha256RoundConstants[t];
        table.words[8 * (t / 4) + 4 + t % 4] = sha256RoundConstants[t];
    }
    return table;
}();

MM_AVX2_INLINE __m256i shiftXor(__m256i x, int right1, int right2, int right3, int left1, int left2) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi32(x, right1), _mm256_srli_epi32(x, right2)),
                         _mm256_srli_epi32(x, right3)),
        _mm256_xor_si256(_mm256_slli_epi32(x, left1), _mm256_slli_epi32(x, left2)));
}

// sigma0 of each word: rotations made of shifts, as AVX2 has none.
MM_AVX2_INLINE __m256i sigma0(__m256i x) { return shiftXor(x, 7, 18, 3, 25, 14); }

// sigma1 of the words in lanes 0 and 2 of each half, where each 64-bit lane
// holds its word twice: a 64-bit shift of such a lane is a 32-bit rotation.
MM_AVX2_INLINE __m256i sigma1OfDoubled(__m256i doubled) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(doubled, 17), _mm256_srli_epi64(doubled, 19)),
                            _mm256_srli_epi32(doubled, 10));
}

// The next four schedule words of both blocks from the sixteen before them:
// w0 holds W[t-16..t-13], w3 W[t-4..t-1].
MM_AVX2_INLINE __m256i nextWords(__m256i w0, __m256i w1, __m256i w2, __m256i w3) {
    // Lanes 0 and 2 to 0 and 1, or to 2 and 3; -1 clears a byte.
    const __m256i toLow = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                           3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i toHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11, -1, -1,
                                            -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i w15 = _mm256_alignr_epi8(w1, w0, 4);  // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(w3, w2, 4);   // W[t-7..t-4]
    __m256i sum = _mm256_add_epi32(_mm256_add_epi32(w0, w7), sigma0(w15));
    // W[t] and W[t+1] need W[t-2] and W[t-1]; W[t+2] and W[t+3] need the first two.
    const __m256i low = sigma1OfDoubled(_mm256_shuffle_epi32(w3, 0xFA));
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi8(low, toLow));
    const __m256i high = sigma1OfDoubled(_mm256_shuffle_epi32(sum, 0x50));
    return _mm256_add_epi32(sum, _mm256_shuffle_epi8(high, toHigh));
}

// The schedule of a pair of blocks is W[t] + K[t] for the 64 steps of both,
// stored one group of four steps at a time as four steps of the first block,
// then the same four of the second. While it is built, w holds the last
// sixteen words of both blocks, the group g in w[g % 4].
MM_AVX2_INLINE void storeGroup(std::uint32_t* out, __m256i words, std::size_t group) {
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairedConstants.words + 8 * group));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * group), _mm256_add_epi32(words, k));
}

MM_AVX2_INLINE void loadGroups(std::uint32_t* out, __m256i (&w)[4], const std::uint8_t* first,
                               const std::uint8_t* second) {
    const __m256i byteSwap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                              0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
        w[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), byteSwap);
        storeGroup(out, w[i], i);
    }
}

// Group `group` (4 to 15, group % 4 == i) from the four before it.
template <std::size_t i>
MM_AVX2_INLINE void buildGroup(std::uint32_t* out, __m256i (&w)[4], std::size_t group) {
    w[i] = nextWords(w[i], w[(i + 1) % 4], w[(i + 2) % 4], w[(i + 3) % 4]);
    storeGroup(out, w[i], group);
}

MM_AVX2_INLINE void buildFourGroups(std::uint32_t* out, __m256i (&w)[4], std::size_t firstGroup) {
    buildGroup<0>(out, w, firstGroup);
    buildGroup<1>(out, w, firstGroup + 1);
    buildGroup<2>(out, w, firstGroup + 2);
    buildGroup<3>(out, w, firstGroup + 3);
}

struct WorkingVariables {
    std::uint32_t a, b, c, d, e, f, g, h;
};

// One step, the working variables rotating through the argument order; only
// a, d and h get new values. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and this
// step's b ^ c is the a ^ b of the step before, carried in `ab`. Ch(e, f, g)
// is (e & f) + (~e & g), the two having no bit in common. Sigma0 of the new a
// is added to it at the start of the next step, which needs a only late, so
// the step ends one addition sooner. `f` holds a copy of f that the step may
// destroy; it leaves with a copy of the next step's f.
struct Carried {
    std::uint32_t ab, sigma0, f;
};

MM_AVX2_INLINE void step(std::uint32_t& a, std::uint32_t b, std::uint32_t& d, std::uint32_t e,
                         std::uint32_t g, std::uint32_t& h, Carried& c, const std::uint32_t& wk) {
    std::uint32_t r, t;
    __asm__(
        "addl   %[wk], %[h]\n\t"  // h + W + K
        "andl   %[e], %[f]\n\t"   // e & f
        "rorxl  $25, %[e], %[r]\n\t"
        "rorxl  $11, %[e], %[t]\n\t"
        "addl   %[s0], %[a]\n\t"  // a complete
        "addl   %[f], %[h]\n\t"
        "andnl  %[g], %[e], %[f]\n\t"  // ~e & g
        "xorl   %[t], %[r]\n\t"
        "rorxl  $6, %[e], %[s0]\n\t"
        "addl   %[f], %[h]\n\t"   // + Ch(e, f, g)
        "xorl   %[s0], %[r]\n\t"  // Sigma1(e)
        "movl   %[a], %[t]\n\t"
        "rorxl  $22, %[a], %[f]\n\t"
        "addl   %[r], %[h]\n\t"  // T1
        "xorl   %[b], %[t]\n\t"  // a ^ b, the next step's b ^ c
        "rorxl  $13, %[a], %[s0]\n\t"
        "rorxl  $2, %[a], %[r]\n\t"
        "addl   %[h], %[d]\n\t"  // the new e
        "andl   %[t], %[ab]\n\t"
        "xorl   %[f], %[s0]\n\t"
        "xorl   %[b], %[ab]\n\t"  // Maj(a, b, c)
        "xorl   %[r], %[s0]\n\t"  // Sigma0(a), for the next step
        "addl   %[ab], %[h]\n\t"  // the new a, but for its Sigma0
        "movl   %[e], %[f]"       // the next step's f
        : [a] "+r"(a), [d] "+r"(d), [h] "+r"(h), [ab] "+r"(c.ab), [s0] "+r"(c.sigma0), [f] "+r"(c.f),
          [r] "=&r"(r), [t] "=&r"(t)
        : [b] "r"(b), [e] "r"(e), [g] "r"(g), [wk] "m"(wk)
        : "cc");
    c.ab = t;
}

// Eight steps over W + K of one block, laid out as the pair schedule has it.
MM_AVX2_INLINE void eightSteps(WorkingVariables& v, Carried& c, const std::uint32_t* wk) {
    step(v.a, v.b, v.d, v.e, v.g, v.h, c, wk[0]);
    step(v.h, v.a, v.c, v.d, v.f, v.g, c, wk[1]);
    step(v.g, v.h, v.b, v.c, v.e, v.f, c, wk[2]);
    step(v.f, v.g, v.a, v.b, v.d, v.e, c, wk[3]);
    step(v.e, v.f, v.h, v.a, v.c, v.d, c, wk[8]);
    step(v.d, v.e, v.g, v.h, v.b, v.c, c, wk[9]);
    step(v.c, v.d, v.f, v.g, v.a, v.b, c, wk[10]);
    step(v.b, v.c, v.e, v.f, v.h, v.a, c, wk[11]);
}

// Thirty-two steps of one block; when `out` is not null, four groups of the
// next pair's schedule from `firstGroup` (a multiple of 4) on are built on the
// way, one every eight steps.
MM_AVX2_INLINE void thirtyTwoSteps(WorkingVariables& v, Carried& c, const std::uint32_t* wk,
                                   std::uint32_t* out, __m256i (&w)[4], std::size_t firstGroup) {
    if (out != nullptr) buildGroup<0>(out, w, firstGroup);
    eightSteps(v, c, wk);
    if (out != nullptr) buildGroup<1>(out, w, firstGroup + 1);
    eightSteps(v, c, wk + 16);
    if (out != nullptr) buildGroup<2>(out, w, firstGroup + 2);
    eightSteps(v, c, wk + 32);
    if (out != nullptr) buildGroup<3>(out, w, firstGroup + 3);
    eightSteps(v, c, wk + 48);
}

// The steps of a pair of blocks (`both` false: its first block alone) over
// their schedule `wk`. When `out` is not null, the schedule of the next pair,
// `first` and `second`, is built into it on the way, spread over the steps.
// Not inlined, so one copy of the loop serves every pair.
__attribute__((target("avx2,bmi,bmi2"), noinline)) void pairSteps(std::uint32_t state[8],
                                                                  const std::uint32_t* wk, bool both,
                                                                  std::uint32_t* out,
                                                                  const std::uint8_t* first,
                                                                  const std::uint8_t* second) {
    __m256i w[4] = {};
    if (out != nullptr) loadGroups(out, w, first, second);
    const std::size_t blocks = both ? 2 : 1;
    for (std::size_t block = 0; block < blocks; ++block, wk += 4) {
        WorkingVariables v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
        Carried c{v.b ^ v.c, 0, v.f};
        // Groups 4 to 11 during the first block, 12 to 15 in the first half
        // of the second.
        thirtyTwoSteps(v, c, wk, out, w, 4 + 8 * block);
        thirtyTwoSteps(v, c, wk + 64, block == 0 ? out : nullptr, w, 8);
        state[0] += v.a + c.sigma0;
        state[1] += v.b;
        state[2] += v.c;
        state[3] += v.d;
        state[4] += v.e;
        state[5] += v.f;
        state[6] += v.g;
        state[7] += v.h;
    }
}

}  // namespace

MM_AVX2 void sha256CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks,
                                std::size_t count) noexcept {
    if (count == 0) return;
    // Two schedules: the pair being compressed and the next one being built.
    alignas(64) std::uint32_t schedules[2][128];
    {
        // A lone block fills both halves of a pair; the second is not used.
        __m256i w[4];
        loadGroups(schedules[0], w, blocks, count >= 2 ? blocks + 64 : blocks);
        for (std::size_t group = 4; group < 16; group += 4) buildFourGroups(schedules[0], w, group);
    }
    for (std::size_t current = 0;; current ^= 1) {
        const bool both = count >= 2;
        count -= both ? 2 : 1;
        blocks += both ? 128 : 64;
        // A lone block is the last one, so nothing is being built then.
        std::uint32_t* out = count != 0 ? schedules[current ^ 1] : nullptr;
        pairSteps(state, schedules[current], both, out, blocks, count >= 2 ? blocks + 64 : blocks);
        if (count == 0) return;
    }
}

}  // namespace mm

#endif
