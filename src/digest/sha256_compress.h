// The block compression of SHA-256, kept apart from the streaming logic so the
// fastest implementation the processor runs is chosen once, at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The x86-64 implementations need GCC-style target attributes and <cpuid.h>.
#if defined(__x86_64__) && defined(__GNUC__)
#define MM_SHA256_X86 1
#else
#define MM_SHA256_X86 0
#endif

// The ARMv8 implementation needs a target attribute and getauxval (Linux).
#if defined(__aarch64__) && defined(__GNUC__) && defined(__linux__)
#define MM_SHA256_ARMV8 1
#else
#define MM_SHA256_ARMV8 0
#endif

namespace mm {

// Compresses `count` consecutive 64-byte blocks into `state`.
using Sha256CompressFunction = void (*)(std::uint32_t state[8], const std::uint8_t* blocks,
                                        std::size_t count) noexcept;

enum class Sha256Implementation {
    automatic,  // the fastest one this processor runs
    portable,   // plain C++
    avx2,       // AVX2 message schedule, BMI2 rounds
    shaNi,      // the SHA extensions (with SSSE3 and SSE4.1)
    armv8,      // the ARMv8 SHA-2 instructions
    avx512,     // AVX-512 (F, VL, BW): lanes only
};

void sha256CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;
#if MM_SHA256_X86
void sha256CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;
void sha256CompressShaNi(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;
#endif
#if MM_SHA256_ARMV8
void sha256CompressArmv8(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;
#endif

// The implementation in use.
Sha256CompressFunction sha256Compress() noexcept;

// The compression of one implementation, or null when this processor cannot
// run it; `automatic` gives the fastest it runs that gave the known answers
// (sha256_choice.h).
Sha256CompressFunction sha256CompressFor(Sha256Implementation which) noexcept;

// Makes sha256Compress() give that implementation from now on, for tests and
// benchmarks; `automatic` returns to the processor's own choice. False, and
// nothing changed, when the processor cannot run it.
bool forceSha256Implementation(Sha256Implementation which) noexcept;

// The implementation sha256Compress() gives now, never `automatic`.
Sha256Implementation sha256Implementation() noexcept;

std::string_view sha256ImplementationName(Sha256Implementation which) noexcept;

}  // namespace mm
