// The block compression of SHA-256 for x86-64 processors with AVX2 and BMI2
// but no SHA extensions: the message schedule of two blocks at once in the
// two halves of 256-bit registers, the rounds in scalar code whose rotations
// become rorx.
#include "digest/sha256_compress.h"

#if MM_SHA256_X86

#include <immintrin.h>

#include <bit>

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

MM_AVX2_INLINE void storeWithConstants(std::uint32_t* out, __m256i words, std::size_t group) {
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairedConstants.words + 8 * group));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * group), _mm256_add_epi32(words, k));
}

// W[t] + K[t] for the 64 steps of two blocks, built one group of four steps
// at a time and stored as four steps of the first block, then the same four
// of the second. w holds the last sixteen words of both.
struct PairSchedule {
    std::uint32_t* out;
    __m256i w[4];
};

MM_AVX2_INLINE void startSchedule(PairSchedule& s, const std::uint8_t* first, const std::uint8_t* second) {
    const __m256i byteSwap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                              0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
        s.w[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), byteSwap);
        storeWithConstants(s.out, s.w[i], i);
    }
}

// Group `group` (4 to 15) of the schedule; w[i] holds group - 4 until then.
template <std::size_t i>
MM_AVX2_INLINE void scheduleGroup(PairSchedule& s, std::size_t group) {
    s.w[i] = nextWords(s.w[i], s.w[(i + 1) % 4], s.w[(i + 2) % 4], s.w[(i + 3) % 4]);
    storeWithConstants(s.out, s.w[i], group);
}

MM_AVX2_INLINE void scheduleFourGroups(PairSchedule& s, std::size_t first) {
    scheduleGroup<0>(s, first);
    scheduleGroup<1>(s, first + 1);
    scheduleGroup<2>(s, first + 2);
    scheduleGroup<3>(s, first + 3);
}

// Keeps a partial sum as it stands, so the compiler does not regroup the
// additions with the late operand first.
#define MM_KEEP(x) __asm__("" : "+r"(x))

// One step, the working variables rotating through the argument order as in
// the portable code. The additions are grouped so that Sigma1(e), the last
// value ready, comes last. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and this
// step's b ^ c is the a ^ b of the step before, carried in `ab`.
MM_AVX2_INLINE void step(std::uint32_t a, std::uint32_t b, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
                         std::uint32_t g, std::uint32_t& h, std::uint32_t& ab,
                         std::uint32_t constantPlusWord) {
    std::uint32_t t1 = h + constantPlusWord;
    MM_KEEP(t1);
    t1 += (e & f) ^ (~e & g);
    MM_KEEP(t1);
    t1 += std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    d += t1;
    const std::uint32_t nextAb = a ^ b;
    std::uint32_t t2 = (nextAb & ab) ^ b;
    ab = nextAb;
    t2 += t1;
    MM_KEEP(t2);
    h = t2 + (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22));
}

struct WorkingVariables {
    std::uint32_t a, b, c, d, e, f, g, h;
};

// Eight steps over W + K of one block, laid out as the pair schedule has it.
MM_AVX2_INLINE void eightSteps(WorkingVariables& v, std::uint32_t& ab, const std::uint32_t* wk) {
    step(v.a, v.b, v.d, v.e, v.f, v.g, v.h, ab, wk[0]);
    step(v.h, v.a, v.c, v.d, v.e, v.f, v.g, ab, wk[1]);
    step(v.g, v.h, v.b, v.c, v.d, v.e, v.f, ab, wk[2]);
    step(v.f, v.g, v.a, v.b, v.c, v.d, v.e, ab, wk[3]);
    step(v.e, v.f, v.h, v.a, v.b, v.c, v.d, ab, wk[8]);
    step(v.d, v.e, v.g, v.h, v.a, v.b, v.c, ab, wk[9]);
    step(v.c, v.d, v.f, v.g, v.h, v.a, v.b, ab, wk[10]);
    step(v.b, v.c, v.e, v.f, v.g, v.h, v.a, ab, wk[11]);
}

// The 64 steps of one block. While they run, `next` (when not null) is given
// the groups of the next pair's schedule from `firstGroup` on, four for each
// 32 steps, as many as `groups`: the vector work fills the gaps the scalar
// steps leave. Not inlined, so one copy of the loop serves every block.
__attribute__((target("avx2,bmi,bmi2"), noinline)) void blockSteps(std::uint32_t state[8],
                                                                   const std::uint32_t* wk,
                                                                   PairSchedule* next, std::size_t firstGroup,
                                                                   std::size_t groups) {
    WorkingVariables v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
    std::uint32_t ab = v.b ^ v.c;
    for (std::size_t half = 0; half < 2; ++half, wk += 64) {
        eightSteps(v, ab, wk);
        eightSteps(v, ab, wk + 16);
        eightSteps(v, ab, wk + 32);
        eightSteps(v, ab, wk + 48);
        if (next != nullptr && 4 * half < groups) scheduleFourGroups(*next, firstGroup + 4 * half);
    }
    state[0] += v.a;
    state[1] += v.b;
    state[2] += v.c;
    state[3] += v.d;
    state[4] += v.e;
    state[5] += v.f;
    state[6] += v.g;
    state[7] += v.h;
}

}  // namespace

MM_AVX2 void sha256CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks,
                                std::size_t count) noexcept {
    if (count == 0) return;
    // Two schedules: the pair being compressed and the next one being built.
    std::uint32_t schedules[2][128];
    PairSchedule next{schedules[0], {}};
    // A lone block fills both halves of a pair; the second is not used.
    startSchedule(next, blocks, count >= 2 ? blocks + 64 : blocks);
    scheduleFourGroups(next, 4);
    scheduleFourGroups(next, 8);
    scheduleFourGroups(next, 12);
    for (std::size_t current = 0;; current ^= 1) {
        const std::uint32_t* wk = schedules[current];
        const std::size_t inPair = count >= 2 ? 2 : 1;
        count -= inPair;
        blocks += 64 * inPair;
        PairSchedule* building = nullptr;
        if (count != 0) {
            next.out = schedules[current ^ 1];
            startSchedule(next, blocks, count >= 2 ? blocks + 64 : blocks);
            building = &next;
        }
        blockSteps(state, wk, building, 4, 8);
        // A lone block is the last one, so nothing is being built then.
        if (inPair == 2) blockSteps(state, wk + 4, building, 12, 4);
        if (count == 0) return;
    }
}

}  // namespace mm

#endif
