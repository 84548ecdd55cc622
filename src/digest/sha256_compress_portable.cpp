// The block compression of SHA-256 in plain C++, for every target.
#include "digest/sha256_compress.h"

#include <array>
#include <bit>

#include "digest/sha256_constants.h"

namespace mm {
namespace {

constexpr const auto& roundConstants = sha256RoundConstants;

// Byte-wise so it is right on any byte order and alignment; compilers turn it
// into a single load and byte swap.
inline std::uint32_t loadBigEndian(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

inline std::uint32_t smallSigma0(std::uint32_t x) noexcept {
    return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
inline std::uint32_t smallSigma1(std::uint32_t x) noexcept {
    return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}
inline std::uint32_t bigSigma0(std::uint32_t x) noexcept {
    return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
inline std::uint32_t bigSigma1(std::uint32_t x) noexcept {
    return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
// Same values as Ch and Maj, with one operation fewer each.
inline std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    return z ^ (x & (y ^ z));
}
inline std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    return (x & y) | (z & (x | y));
}

// One step. Instead of shifting the eight working variables along, the caller
// rotates the argument order; only d and h receive new values.
inline void step(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e,
                 std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                 std::uint32_t constantPlusWord) noexcept {
    const std::uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + constantPlusWord;
    const std::uint32_t t2 = bigSigma0(a) + majority(a, b, c);
    d += t1;
    h = t1 + t2;
}

}  // namespace

void sha256CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
    std::uint32_t schedule[64];
    for (; count != 0; --count, blocks += 64) {
        for (std::size_t t = 0; t < 16; ++t) {
            schedule[t] = loadBigEndian(blocks + 4 * t);
        }
        for (std::size_t t = 16; t < 64; ++t) {
            schedule[t] = smallSigma1(schedule[t - 2]) + schedule[t - 7] + smallSigma0(schedule[t - 15]) +
                          schedule[t - 16];
        }

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (std::size_t t = 0; t < 64; t += 8) {
            step(a, b, c, d, e, f, g, h, roundConstants[t] + schedule[t]);
            step(h, a, b, c, d, e, f, g, roundConstants[t + 1] + schedule[t + 1]);
            step(g, h, a, b, c, d, e, f, roundConstants[t + 2] + schedule[t + 2]);
            step(f, g, h, a, b, c, d, e, roundConstants[t + 3] + schedule[t + 3]);
            step(e, f, g, h, a, b, c, d, roundConstants[t + 4] + schedule[t + 4]);
            step(d, e, f, g, h, a, b, c, roundConstants[t + 5] + schedule[t + 5]);
            step(c, d, e, f, g, h, a, b, roundConstants[t + 6] + schedule[t + 6]);
            step(b, c, d, e, f, g, h, a, roundConstants[t + 7] + schedule[t + 7]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace mm
