// Several messages through the x86 SHA extensions at once. Each sha256rnds2 of
// one message waits for the one before, so a single stream leaves the unit
// idle most of the time; the steps of independent messages fill those gaps.
#include "digest/sha256_lanes.h"

#if MM_SHA256_X86

#include <algorithm>
#include <utility>

#include "digest/sha256_shani.h"

namespace mm {
namespace {

// The working variables of N messages side by side, and the schedule words
// of their blocks.
template <std::size_t N>
struct Messages {
    __m128i abef[N];
    __m128i cdgh[N];
    __m128i m[N][4];
};

// Group `g` of every message, one message after another: each one's steps are
// a chain, and the processor runs the chains side by side. Written message by
// message rather than instruction by instruction, fewer temporaries live at
// once and fewer schedule words leave the registers; that order measured
// faster at three and four messages.
template <std::size_t g, std::size_t N, std::size_t... i>
MM_SHA_NI_INLINE void group(Messages<N>& s, std::index_sequence<i...>) {
    (shaNi::fourSteps<g>(s.abef[i], s.cdgh[i], s.m[i]), ...);
}

template <std::size_t N, std::size_t... g>
MM_SHA_NI_INLINE void allSteps(Messages<N>& s, std::index_sequence<g...>) {
    (group<g>(s, std::make_index_sequence<N>()), ...);
}

// `count` blocks of each of the lanes, all in one loop.
template <std::size_t... i>
MM_SHA_NI void compressTogether(const Sha256Lane* lanes, std::size_t count, std::index_sequence<i...>) {
    constexpr std::size_t N = sizeof...(i);
    Messages<N> s;
    (shaNi::loadState(lanes[i].state, s.abef[i], s.cdgh[i]), ...);
    const std::uint8_t* blocks[N] = {lanes[i].blocks...};
    for (std::size_t done = 0; done != count; ++done) {
        const __m128i abefBefore[N] = {s.abef[i]...};
        const __m128i cdghBefore[N] = {s.cdgh[i]...};
        (shaNi::loadBlock(blocks[i] + 64 * done, s.m[i]), ...);
        allSteps(s, std::make_index_sequence<16>());
        ((s.abef[i] = _mm_add_epi32(s.abef[i], abefBefore[i])), ...);
        ((s.cdgh[i] = _mm_add_epi32(s.cdgh[i], cdghBefore[i])), ...);
    }
    (shaNi::storeState(lanes[i].state, s.abef[i], s.cdgh[i]), ...);
}

// compressTogether of the first `together` lanes, for `together` from 2 to N.
template <std::size_t N>
void compressTogetherAt(const Sha256Lane* lanes, std::size_t together, std::size_t count) noexcept {
    if constexpr (N >= 2) {
        if (together == N) return compressTogether(lanes, count, std::make_index_sequence<N>());
        compressTogetherAt<N - 1>(lanes, together, count);
    }
}

// Up to `width` lanes: all the busy ones together while they all have blocks,
// then those left, fewer together, and a last one alone. Measured here, any
// number of busy lanes runs fastest all together: three in one loop beat two
// and a single stream after them.
template <std::size_t width>
void compressLanes(const Sha256Lane* lanes, std::size_t laneCount) noexcept {
    Sha256Lane busy[width];
    std::size_t n = 0;
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count != 0) busy[n++] = lanes[i];
    }
    while (n >= 2) {
        const std::size_t count =
            std::min_element(busy, busy + n, [](const Sha256Lane& a, const Sha256Lane& b) {
                return a.count < b.count;
            })->count;
        compressTogetherAt<width>(busy, n, count);
        for (std::size_t i = 0; i < n; ++i) {
            busy[i].blocks += 64 * count;
            busy[i].count -= count;
        }
        n = static_cast<std::size_t>(
            std::remove_if(busy, busy + n, [](const Sha256Lane& lane) { return lane.count == 0; }) - busy);
    }
    if (n == 1) sha256CompressShaNi(busy[0].state, busy[0].blocks, busy[0].count);
}

}  // namespace

void sha256LanesShaNi(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    compressLanes<sha256ShaNiLanes>(lanes, laneCount);
}

}  // namespace mm

#endif
