// The block compression of SHA-256 for x86-64 processors with AVX2 and BMI2
// but no SHA extensions. Blocks go in pairs: the message schedule of both is
// built in the two halves of 256-bit registers while the scalar steps of the
// first block run, each group of four words a few steps before it is needed,
// so the vector work fills the gaps the scalar dependency chain leaves; the
// second block's steps then read their half of the stored schedule.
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

// sigma1 of the words in lanes 0 and 2 of each half, where each 64-bit lane
// holds its word twice: a 64-bit shift of such a lane is a 32-bit rotation.
MM_AVX2_INLINE __m256i sigma1OfDoubled(__m256i doubled) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(doubled, 17), _mm256_srli_epi64(doubled, 19)),
                            _mm256_srli_epi32(doubled, 10));
}

// The schedule of a pair is W[t] + K[t] for the 64 steps of both blocks,
// stored one group of four steps at a time as four steps of the first block,
// then the same four of the second.
MM_AVX2_INLINE void storeGroup(std::uint32_t* schedule, __m256i words, std::size_t group) {
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairedConstants.words + 8 * group));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(schedule + 8 * group), _mm256_add_epi32(words, k));
}

// The last sixteen schedule words of both blocks of a pair, group g in
// w<g % 4>(); kept apart for the same reason as the working variables below.
struct RecentWords {
    __m256i w0, w1, w2, w3;
    template <std::size_t i>
    MM_AVX2_INLINE __m256i& w() {
        if constexpr (i % 4 == 0) return w0;
        if constexpr (i % 4 == 1) return w1;
        if constexpr (i % 4 == 2) return w2;
        if constexpr (i % 4 == 3) return w3;
    }
};

// The working variables, kept apart (not in an array) so that each stays in
// a register across the loops.
struct WorkingVariables {
    std::uint32_t a, b, c, d, e, f, g, h;
};

// Working variable i, a to h.
template <std::size_t i>
MM_AVX2_INLINE std::uint32_t& variable(WorkingVariables& v) {
    if constexpr (i == 0) return v.a;
    if constexpr (i == 1) return v.b;
    if constexpr (i == 2) return v.c;
    if constexpr (i == 3) return v.d;
    if constexpr (i == 4) return v.e;
    if constexpr (i == 5) return v.f;
    if constexpr (i == 6) return v.g;
    if constexpr (i == 7) return v.h;
}

// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and a step's b ^ c is the a ^ b
// of the step before, carried in `ab`. Sigma0 of a step's new a is added to
// it only at the start of the next step, which needs a late, so the step ends
// one addition sooner: until then it waits in `sigma0`. `f` holds a copy of
// the step's f that it may destroy, and leaves with one of the next step's.
struct Carried {
    std::uint32_t ab, sigma0, f;
};

// One step over W[t] + K[t]: only a, d (the new e) and h (the new a, but for
// its Sigma0) change. Written out so the order that keeps the scalar units
// busy stays as it is. Ch(e, f, g) is (e & f) + (~e & g), the two having no
// bit in common.
MM_AVX2_INLINE void step(std::uint32_t& a, std::uint32_t b, std::uint32_t& d, std::uint32_t e,
                         std::uint32_t g, std::uint32_t& h, Carried& c, const std::uint32_t& wk) {
    std::uint32_t r, t;
    __asm__(
        "addl   %[wk], %[h]\n\t"
        "andl   %[e], %[f]\n\t"  // e & f
        "rorxl  $25, %[e], %[r]\n\t"
        "rorxl  $11, %[e], %[t]\n\t"
        "addl   %[s0], %[a]\n\t"  // a complete
        "addl   %[f], %[h]\n\t"
        "andnl  %[g], %[e], %[f]\n\t"  // ~e & g
        "xorl   %[t], %[r]\n\t"
        "rorxl  $6, %[e], %[s0]\n\t"
        "addl   %[f], %[h]\n\t"
        "xorl   %[s0], %[r]\n\t"  // Sigma1(e)
        "movl   %[a], %[t]\n\t"
        "rorxl  $22, %[a], %[f]\n\t"
        "addl   %[r], %[h]\n\t"  // T1
        "xorl   %[b], %[t]\n\t"  // a ^ b
        "rorxl  $13, %[a], %[s0]\n\t"
        "rorxl  $2, %[a], %[r]\n\t"
        "addl   %[h], %[d]\n\t"
        "andl   %[t], %[ab]\n\t"
        "xorl   %[f], %[s0]\n\t"
        "xorl   %[b], %[ab]\n\t"  // Maj(a, b, c)
        "xorl   %[r], %[s0]\n\t"  // Sigma0(a)
        "addl   %[ab], %[h]\n\t"
        "movl   %[e], %[f]"
        : [a] "+r"(a), [d] "+r"(d), [h] "+r"(h), [ab] "+r"(c.ab), [s0] "+r"(c.sigma0), [f] "+r"(c.f),
          [r] "=&r"(r), [t] "=&r"(t)
        : [b] "r"(b), [e] "r"(e), [g] "r"(g), [wk] "m"(wk)
        : "cc");
    c.ab = t;
}

// Step t (or t + 8n) of a block: the variables rotate one place a step
// instead of moving.
template <std::size_t t>
MM_AVX2_INLINE void stepAt(WorkingVariables& v, Carried& c, const std::uint32_t& wk) {
    // In step t the variable called a is the one t places before it.
    constexpr auto at = [](std::size_t i) { return (i + 8 - t % 8) % 8; };
    step(variable<at(0)>(v), variable<at(1)>(v), variable<at(3)>(v), variable<at(4)>(v), variable<at(6)>(v),
         variable<at(7)>(v), c, wk);
}

// Four steps from step k (a multiple of 4) of sixteen.
template <std::size_t k>
MM_AVX2_INLINE void fourSteps(WorkingVariables& v, Carried& c, const std::uint32_t* wk) {
    stepAt<k>(v, c, wk[0]);
    stepAt<k + 1>(v, c, wk[1]);
    stepAt<k + 2>(v, c, wk[2]);
    stepAt<k + 3>(v, c, wk[3]);
}

// The four steps of fourSteps<k> while the schedule's group `group` is built
// from the sixteen words before it, held in w. The
// vector work is spread between the steps: instructions are taken in order,
// so a long run of vector ones would leave the scalar units idle.
template <std::size_t k>
MM_AVX2_INLINE void fourStepsBuilding(WorkingVariables& v, Carried& c, const std::uint32_t* wk,
                                      std::uint32_t* schedule, RecentWords& w, std::size_t group) {
    constexpr std::size_t i = k / 4;  // group % 4, as groups go four to sixteen steps
    // Lanes 0 and 2 of each half to 0 and 1, or to 2 and 3; -1 clears a byte.
    const __m256i toLow = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                           3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i toHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11, -1, -1,
                                            -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i w16 = w.w<i>();                                  // W[t-16..t-13]
    const __m256i w4 = w.w<i + 3>();                               // W[t-4..t-1]
    const __m256i w15 = _mm256_alignr_epi8(w.w<i + 1>(), w16, 4);  // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(w4, w.w<i + 2>(), 4);    // W[t-7..t-4]
    // sigma0, its rotations made of shifts, as AVX2 has none.
    __m256i s = _mm256_xor_si256(_mm256_srli_epi32(w15, 7), _mm256_srli_epi32(w15, 18));
    s = _mm256_xor_si256(s, _mm256_srli_epi32(w15, 3));
    stepAt<k>(v, c, wk[0]);
    s = _mm256_xor_si256(s, _mm256_slli_epi32(w15, 25));
    s = _mm256_xor_si256(s, _mm256_slli_epi32(w15, 14));
    __m256i sum = _mm256_add_epi32(_mm256_add_epi32(w16, w7), s);
    // W[t] and W[t+1] need W[t-2] and W[t-1]; W[t+2] and W[t+3] need the first two.
    __m256i doubled = _mm256_shuffle_epi32(w4, 0xFA);
    stepAt<k + 1>(v, c, wk[1]);
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi8(sigma1OfDoubled(doubled), toLow));
    doubled = _mm256_shuffle_epi32(sum, 0x50);
    stepAt<k + 2>(v, c, wk[2]);
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi8(sigma1OfDoubled(doubled), toHigh));
    w.w<i>() = sum;
    storeGroup(schedule, sum, group);
    stepAt<k + 3>(v, c, wk[3]);
}

// Words 4i to 4i + 3 of two blocks, in the halves of a vector.
MM_AVX2_INLINE __m256i loadWords(const std::uint8_t* first, const std::uint8_t* second, std::size_t i) {
    const __m256i byteSwap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                              0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), byteSwap);
}

// Sixteen steps of one block over `wk`, groups `firstGroup` to `firstGroup`
// + 3; with `build` (the first block's steps), the four groups after them are
// built on the way.
MM_AVX2_INLINE void sixteenSteps(WorkingVariables& v, Carried& c, std::uint32_t* wk, RecentWords& w,
                                 std::size_t firstGroup, bool build) {
    if (build) {
        // Group g of the first block starts at schedule + 8g; found from wk,
        // not kept apart, to spare a register.
        std::uint32_t* schedule = wk - 8 * firstGroup;
        fourStepsBuilding<0>(v, c, wk, schedule, w, firstGroup + 4);
        fourStepsBuilding<4>(v, c, wk + 8, schedule, w, firstGroup + 5);
        fourStepsBuilding<8>(v, c, wk + 16, schedule, w, firstGroup + 6);
        fourStepsBuilding<12>(v, c, wk + 24, schedule, w, firstGroup + 7);
        return;
    }
    fourSteps<0>(v, c, wk);
    fourSteps<4>(v, c, wk + 8);
    fourSteps<8>(v, c, wk + 16);
    fourSteps<12>(v, c, wk + 24);
}

// A pair of blocks, or `first` alone when `second` is null. The first block's
// steps build the schedule from group 4 on as they go, sixteen steps ahead;
// the second block's read their half of it. Not inlined, and the steps in
// loops of sixteen, so that the code stays small enough to be fetched fast.
__attribute__((target("avx2,bmi,bmi2"), noinline)) void pairSteps(std::uint32_t state[8],
                                                                  const std::uint8_t* first,
                                                                  const std::uint8_t* second) {
    alignas(32) std::uint32_t schedule[128];
    RecentWords w;
    // A lone block fills both halves; the second is not used.
    const std::uint8_t* high = second != nullptr ? second : first;
    w.w0 = loadWords(first, high, 0);
    w.w1 = loadWords(first, high, 1);
    w.w2 = loadWords(first, high, 2);
    w.w3 = loadWords(first, high, 3);
    storeGroup(schedule, w.w0, 0);
    storeGroup(schedule, w.w1, 1);
    storeGroup(schedule, w.w2, 2);
    storeGroup(schedule, w.w3, 3);
    const std::size_t blocks = second != nullptr ? 2 : 1;
    for (std::size_t block = 0; block < blocks; ++block) {
        WorkingVariables v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
        Carried c{v.b ^ v.c, 0, v.f};
        for (std::size_t group = 0; group < 16; group += 4) {
            sixteenSteps(v, c, schedule + 8 * group + 4 * block, w, group, block == 0 && group < 12);
        }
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
    for (; count >= 2; count -= 2, blocks += 128) pairSteps(state, blocks, blocks + 64);
    if (count != 0) pairSteps(state, blocks, nullptr);
}

}  // namespace mm

#endif
