// SHA-256 of eight messages at once for x86-64 processors with AVX2: each
// 256-bit register holds the same word of all eight, one message a 32-bit
// lane, so their rounds run side by side and fill the vector units that one
// message's chain of dependent rounds leaves idle.
#include "digest/sha256_lanes.h"

#if MM_SHA256_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_constants.h"

#define MM_AVX2 __attribute__((target("avx2")))
#define MM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace mm {
namespace {

constexpr std::size_t width = sha256Avx2Lanes;

// Eight lanes cost the same however few of them are busy: with this many
// busy lanes or fewer, the single stream on each in turn is faster.
constexpr std::size_t singleStreamUpTo = 2;

// Each round constant in all eight lanes, and the shuffle that turns each
// word's bytes around.
struct Constants {
    std::uint32_t k[64][8];
    std::uint8_t byteSwap[32];
};

alignas(32) constexpr Constants constants = [] {
    Constants table{};
    for (std::size_t t = 0; t < 64; ++t) {
        for (std::size_t lane = 0; lane < 8; ++lane) table.k[t][lane] = sha256RoundConstants[t];
    }
    for (std::size_t i = 0; i < 32; ++i) table.byteSwap[i] = static_cast<std::uint8_t>((i & ~3u) + 3 - i % 4);
    return table;
}();

// Where an idle lane reads: the rounds run in every lane, busy or not.
alignas(64) constexpr std::uint8_t idleBlock[64] = {};
constexpr std::uint32_t idleState[8] = {};

// The working memory of a call. Its 32-byte alignment holds on the 16-byte
// stack of 64-bit Windows too: the compiler realigns a frame for it.
struct Work {
    __m256i state[8];  // word j of every lane's state in state[j]
    __m256i w[64];     // the message schedule of the current blocks
    __m256i busy;      // all ones in the lanes whose blocks still run
};

MM_AVX2_INLINE __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
MM_AVX2_INLINE __m256i add(__m256i x, __m256i y) { return _mm256_add_epi32(x, y); }
MM_AVX2_INLINE __m256i xor3(__m256i x, __m256i y, __m256i z) {
    return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
}
template <int n>
MM_AVX2_INLINE __m256i rotr(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

MM_AVX2_INLINE __m256i bigSigma0(__m256i x) { return xor3(rotr<2>(x), rotr<13>(x), rotr<22>(x)); }
MM_AVX2_INLINE __m256i bigSigma1(__m256i x) { return xor3(rotr<6>(x), rotr<11>(x), rotr<25>(x)); }
MM_AVX2_INLINE __m256i smallSigma0(__m256i x) {
    return xor3(rotr<7>(x), rotr<18>(x), _mm256_srli_epi32(x, 3));
}
MM_AVX2_INLINE __m256i smallSigma1(__m256i x) {
    return xor3(rotr<17>(x), rotr<19>(x), _mm256_srli_epi32(x, 10));
}

// Rows r[0..7], one lane's eight words each, into eight vectors of one word
// of every lane each.
MM_AVX2_INLINE void transpose(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// One step; the caller rotates the variables' roles instead of moving them.
// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the
// step before, carried in `bc`.
MM_AVX2_INLINE void step(__m256i a, __m256i b, __m256i& d, __m256i e, __m256i f, __m256i g, __m256i& h,
                         __m256i& bc, const __m256i* w, std::size_t t) {
    const __m256i ch = _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(f, g), e), g);
    const __m256i t1 = add(add(add(h, add(w[t], load(constants.k[t]))), bigSigma1(e)), ch);
    const __m256i ab = _mm256_xor_si256(a, b);
    const __m256i maj = _mm256_xor_si256(_mm256_and_si256(ab, bc), b);
    bc = ab;
    d = add(d, t1);
    h = add(add(t1, bigSigma0(a)), maj);
}

// One block of every lane, from blocks[lane], into the state of the lanes
// that are busy.
MM_AVX2_INLINE void compress(Work& work, const std::uint8_t* const blocks[width]) {
    // A quarter of each block at a time, lanes 0 to 3 in the low halves and 4
    // to 7 in the high ones: unpacking within the halves then gives a word of
    // all eight, with no shuffle across the halves (faster than gathers too).
    const __m256i byteSwap = load(constants.byteSwap);
    for (std::size_t q = 0; q < 4; ++q) {
        __m256i r[4];
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[lane] + 16 * q));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[lane + 4] + 16 * q));
            r[lane] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(x), y, 1), byteSwap);
        }
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        work.w[4 * q] = _mm256_unpacklo_epi64(t0, t2);
        work.w[4 * q + 1] = _mm256_unpackhi_epi64(t0, t2);
        work.w[4 * q + 2] = _mm256_unpacklo_epi64(t1, t3);
        work.w[4 * q + 3] = _mm256_unpackhi_epi64(t1, t3);
    }
    for (std::size_t t = 16; t < 64; ++t) {
        work.w[t] = add(add(smallSigma1(work.w[t - 2]), work.w[t - 7]),
                        add(smallSigma0(work.w[t - 15]), work.w[t - 16]));
    }
    __m256i a = work.state[0], b = work.state[1], c = work.state[2], d = work.state[3];
    __m256i e = work.state[4], f = work.state[5], g = work.state[6], h = work.state[7];
    __m256i bc = _mm256_xor_si256(b, c);
    for (std::size_t t = 0; t < 64; t += 8) {
        step(a, b, d, e, f, g, h, bc, work.w, t);
        step(h, a, c, d, e, f, g, bc, work.w, t + 1);
        step(g, h, b, c, d, e, f, bc, work.w, t + 2);
        step(f, g, a, b, c, d, e, bc, work.w, t + 3);
        step(e, f, h, a, b, c, d, bc, work.w, t + 4);
        step(d, e, g, h, a, b, c, bc, work.w, t + 5);
        step(c, d, f, g, h, a, b, bc, work.w, t + 6);
        step(b, c, e, f, g, h, a, bc, work.w, t + 7);
    }
    const __m256i busy = work.busy;
    const __m256i v[8] = {a, b, c, d, e, f, g, h};
    for (std::size_t j = 0; j < 8; ++j) {
        work.state[j] = add(work.state[j], _mm256_and_si256(v[j], busy));
    }
}

// The states of the lanes between their own words and the transposed form.
MM_AVX2_INLINE void loadStates(Work& work, const std::uint32_t* const states[width]) {
    __m256i r[8];
    for (std::size_t lane = 0; lane < width; ++lane) r[lane] = load(states[lane]);
    transpose(r);
    for (std::size_t j = 0; j < 8; ++j) work.state[j] = r[j];
}

MM_AVX2_INLINE void storeStates(const Work& work, std::uint32_t* const states[width]) {
    __m256i r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = work.state[j];
    transpose(r);
    for (std::size_t lane = 0; lane < width; ++lane) {
        if (states[lane] != nullptr) _mm256_storeu_si256(reinterpret_cast<__m256i*>(states[lane]), r[lane]);
    }
}

// The busy lanes eight at once, in stretches that end with the shortest busy
// lane, so that nothing within a stretch tests a lane's count. A lane that
// has ended reads the idle block, its state masked out of the additions;
// once few enough lanes are left, the single stream finishes them.
MM_AVX2 void eightAtOnce(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    Work work;
    std::uint32_t* states[width] = {};
    const std::uint32_t* loadFrom[width];
    const std::uint8_t* blocks[width];
    std::size_t left[width] = {};
    std::size_t advance[width] = {};
    std::uint32_t busyLanes[width] = {};
    std::size_t busy = 0;
    for (std::size_t lane = 0; lane < width; ++lane) {
        blocks[lane] = idleBlock;
        loadFrom[lane] = idleState;
        if (lane < laneCount && lanes[lane].count != 0) {
            states[lane] = lanes[lane].state;
            loadFrom[lane] = lanes[lane].state;
            blocks[lane] = lanes[lane].blocks;
            left[lane] = lanes[lane].count;
            advance[lane] = 64;
            busyLanes[lane] = ~0u;
            ++busy;
        }
    }
    loadStates(work, loadFrom);
    while (busy > singleStreamUpTo) {
        std::size_t run = SIZE_MAX;
        for (std::size_t lane = 0; lane < width; ++lane) {
            if (left[lane] != 0 && left[lane] < run) run = left[lane];
        }
        work.busy = load(busyLanes);
        for (std::size_t i = 0; i < run; ++i) {
            compress(work, blocks);
            for (std::size_t lane = 0; lane < width; ++lane) blocks[lane] += advance[lane];
        }
        for (std::size_t lane = 0; lane < width; ++lane) {
            if (left[lane] == 0) continue;
            left[lane] -= run;
            if (left[lane] == 0) {
                blocks[lane] = idleBlock;
                advance[lane] = 0;
                busyLanes[lane] = 0;
                --busy;
            }
        }
    }
    storeStates(work, states);
    for (std::size_t lane = 0; lane < width; ++lane) {
        if (left[lane] != 0) sha256CompressAvx2(states[lane], blocks[lane], left[lane]);
    }
}

}  // namespace

void sha256LanesAvx2(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    std::size_t busy = 0;
    for (std::size_t lane = 0; lane < laneCount; ++lane) busy += lanes[lane].count != 0 ? 1 : 0;
    if (busy > singleStreamUpTo) {
        eightAtOnce(lanes, laneCount);
        return;
    }
    for (std::size_t lane = 0; lane < laneCount; ++lane) {
        if (lanes[lane].count != 0)
            sha256CompressAvx2(lanes[lane].state, lanes[lane].blocks, lanes[lane].count);
    }
}

}  // namespace mm

#endif
