// SHA-256 in 16 lanes of 512-bit registers: element i of each register
// belongs to message i, so one instruction advances all 16. Each block's
// words come by 16 loads (one block per lane) and a transpose; lanes that
// have ended keep their state through a mask on the final addition.
//
// MinGW-w64 does not align the stack to 64 bytes, so nothing here may need
// an aligned spill: the working set (8 variables, 16 schedule words, a few
// temporaries) nearly fits in the 32 registers, the state before each block
// waits in unaligned storage, and the compiler writes its few spills there
// with unaligned moves.
#include "digest/sha256_lanes.h"

#if MM_SHA256_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_constants.h"

#define MM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#define MM_AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline

// The intrinsics leave their unused source register undefined, which this
// compiler's warnings take for an uninitialised read inside functions whose
// target is raised by an attribute.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
// GCC's own group, which clang does not know.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mm {
namespace {

constexpr std::size_t laneCountMax = sha256Avx512Lanes;

// The fewest busy lanes for which the lanes beat the single stream on each
// in turn. The lanes cost the same however many are busy; on a processor
// that splits 512-bit work in halves they run at about 1/8 of the SHA
// extensions' single stream per lane, and 1/2 of the AVX2 one.
constexpr std::size_t fewestBesideShaNi = 9;
constexpr std::size_t fewestBesideAvx2 = 3;

// Where each lane stands while the lanes run: its next block and the blocks
// it has left.
struct Progress {
    const std::uint8_t* at[laneCountMax];
    std::size_t left[laneCountMax];
};

MM_AVX512_INLINE __m512i add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }

// Sigma0, Sigma1 of the steps and sigma0, sigma1 of the schedule; 0x96 is
// the three-way exclusive or.
MM_AVX512_INLINE __m512i bigSigma0(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 2), _mm512_ror_epi32(x, 13), _mm512_ror_epi32(x, 22),
                                     0x96);
}
MM_AVX512_INLINE __m512i bigSigma1(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 6), _mm512_ror_epi32(x, 11), _mm512_ror_epi32(x, 25),
                                     0x96);
}
MM_AVX512_INLINE __m512i smallSigma0(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 7), _mm512_ror_epi32(x, 18), _mm512_srli_epi32(x, 3),
                                     0x96);
}
MM_AVX512_INLINE __m512i smallSigma1(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 17), _mm512_ror_epi32(x, 19),
                                     _mm512_srli_epi32(x, 10), 0x96);
}

// The words of block `offset / 64` of every lane, word j of lane i in
// element i of w[j]: four rounds of interleaving, 32-bit, 64-bit, then two
// of 128-bit quarters.
MM_AVX512_INLINE void loadWords(__m512i (&w)[16], const std::uint8_t* const (&from)[laneCountMax],
                                std::size_t offset) {
    const __m512i byteSwap =
        _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    __m512i r[16];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 16; ++i)
        r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(from[i] + offset), byteSwap);
    __m512i t[16];
#pragma GCC unroll 16
    for (std::size_t k = 0; k < 16; k += 2) {
        t[k] = _mm512_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm512_unpackhi_epi32(r[k], r[k + 1]);
    }
    // u[4k + m] holds, in quarter q, word 4q + m of lanes 4k to 4k + 3.
    __m512i u[16];
#pragma GCC unroll 16
    for (std::size_t k = 0; k < 16; k += 4) {
        u[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
#pragma GCC unroll 16
    for (std::size_t m = 0; m < 4; ++m) {
        const __m512i low0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x44);
        const __m512i high0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xee);
        const __m512i low1 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x44);
        const __m512i high1 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xee);
        w[m] = _mm512_shuffle_i32x4(low0, low1, 0x88);
        w[4 + m] = _mm512_shuffle_i32x4(low0, low1, 0xdd);
        w[8 + m] = _mm512_shuffle_i32x4(high0, high1, 0x88);
        w[12 + m] = _mm512_shuffle_i32x4(high0, high1, 0xdd);
    }
}

// Step t, first making its schedule word from the 16 before it (held in the
// ring w). Only d and h change: the caller turns the names around.
template <std::size_t t>
MM_AVX512_INLINE void step(__m512i a, __m512i b, __m512i c, __m512i& d, __m512i e, __m512i f, __m512i g,
                           __m512i& h, __m512i (&w)[16], const std::uint32_t* constants) {
    if constexpr (t >= 16) {
        w[t % 16] = add(add(w[t % 16], smallSigma0(w[(t + 1) % 16])),
                        add(w[(t + 9) % 16], smallSigma1(w[(t + 14) % 16])));
    }
    // h, the word and the constant first: they wait on nothing of this step.
    __m512i t1 = add(h, add(w[t % 16], _mm512_set1_epi32(static_cast<int>(constants[t]))));
    t1 = add(t1, _mm512_ternarylogic_epi32(e, f, g, 0xca));  // Ch: e ? f : g
    t1 = add(t1, bigSigma1(e));
    const __m512i t2 = add(bigSigma0(a), _mm512_ternarylogic_epi32(a, b, c, 0xe8));  // Maj
    d = add(d, t1);
    h = add(t1, t2);
}

template <std::size_t t>
MM_AVX512_INLINE void eightSteps(__m512i (&s)[8], __m512i (&w)[16], const std::uint32_t* k) {
    step<t>(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], w, k);
    step<t + 1>(s[7], s[0], s[1], s[2], s[3], s[4], s[5], s[6], w, k);
    step<t + 2>(s[6], s[7], s[0], s[1], s[2], s[3], s[4], s[5], w, k);
    step<t + 3>(s[5], s[6], s[7], s[0], s[1], s[2], s[3], s[4], w, k);
    step<t + 4>(s[4], s[5], s[6], s[7], s[0], s[1], s[2], s[3], w, k);
    step<t + 5>(s[3], s[4], s[5], s[6], s[7], s[0], s[1], s[2], w, k);
    step<t + 6>(s[2], s[3], s[4], s[5], s[6], s[7], s[0], s[1], w, k);
    step<t + 7>(s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[0], w, k);
}

// Runs the lanes while at least `fewest` of them have blocks left, advancing
// `progress`; the lanes still unfinished then are left to the caller.
MM_AVX512 __attribute__((noinline)) void runLanes(Sha256Lane* lanes, std::size_t laneCount,
                                                  Progress& progress, std::size_t fewest) noexcept {
    // The states, word j of lane i at [j][i]; lanes without blocks read zeros.
    std::uint32_t words[8][laneCountMax] = {};
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (progress.left[i] == 0) continue;
        for (std::size_t j = 0; j < 8; ++j) words[j][i] = lanes[i].state[j];
    }
    __m512i s[8];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 8; ++j) s[j] = _mm512_loadu_si512(words[j]);
    for (;;) {
        // The lanes with blocks left, and how many blocks they all have. The
        // others read the blocks of a running lane, and drop what they make.
        __mmask16 running = 0;
        std::size_t busy = 0;
        std::size_t run = SIZE_MAX;
        std::size_t anyRunning = 0;
        for (std::size_t i = 0; i < laneCountMax; ++i) {
            if (progress.left[i] == 0) continue;
            running = static_cast<__mmask16>(running | (1u << i));
            ++busy;
            anyRunning = i;
            if (progress.left[i] < run) run = progress.left[i];
        }
        if (busy < fewest || busy == 0) break;
        const std::uint8_t* from[laneCountMax];
        for (std::size_t i = 0; i < laneCountMax; ++i)
            from[i] = progress.left[i] != 0 ? progress.at[i] : progress.at[anyRunning];
        for (std::size_t block = 0; block < run; ++block) {
            __m512i w[16];
            loadWords(w, from, 64 * block);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < 8; ++j) _mm512_storeu_si512(words[j], s[j]);
            // Both hidden from the compiler, which would otherwise keep the
            // state before the block in registers, and broadcast all 64
            // constants before the loop, and spill them.
            const std::uint32_t(*before)[laneCountMax] = words;
            const std::uint32_t* k = sha256RoundConstants.data();
            __asm__("" : "+r"(before), "+r"(k));
            eightSteps<0>(s, w, k);
            eightSteps<8>(s, w, k);
            eightSteps<16>(s, w, k);
            eightSteps<24>(s, w, k);
            eightSteps<32>(s, w, k);
            eightSteps<40>(s, w, k);
            eightSteps<48>(s, w, k);
            eightSteps<56>(s, w, k);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < 8; ++j) {
                const __m512i was = _mm512_loadu_si512(before[j]);
                s[j] = _mm512_mask_add_epi32(was, running, was, s[j]);
            }
        }
        for (std::size_t i = 0; i < laneCountMax; ++i) {
            if (progress.left[i] == 0) continue;
            progress.left[i] -= run;
            progress.at[i] += 64 * run;
        }
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 8; ++j) _mm512_storeu_si512(words[j], s[j]);
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count == 0) continue;
        for (std::size_t j = 0; j < 8; ++j) lanes[i].state[j] = words[j][i];
    }
}

}  // namespace

void sha256LanesAvx512(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    static const Sha256CompressFunction single = sha256CompressFor(Sha256Implementation::shaNi) != nullptr
                                                     ? &sha256CompressShaNi
                                                     : &sha256CompressAvx2;
    static const std::size_t fewest = single == &sha256CompressShaNi ? fewestBesideShaNi : fewestBesideAvx2;
    Progress progress;
    std::size_t busy = 0;
    for (std::size_t i = 0; i < laneCountMax; ++i) {
        const bool has = i < laneCount && lanes[i].count != 0;
        progress.at[i] = has ? lanes[i].blocks : nullptr;
        progress.left[i] = has ? lanes[i].count : 0;
        busy += has ? 1 : 0;
    }
    if (busy >= fewest) runLanes(lanes, laneCount, progress, fewest);
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (progress.left[i] != 0) single(lanes[i].state, progress.at[i], progress.left[i]);
    }
}

}  // namespace mm

#pragma GCC diagnostic pop

#endif
