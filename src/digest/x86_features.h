// What an x86-64 processor offers the compressions: read from cpuid and, where
// the system has enabled XSAVE, from the register state it saves (XCR0), then
// told feature by feature, so a test can hold each one to the kernel's word.
#pragma once

#include <cstdint>

#include "digest/sha256_compress.h"

#if MM_SHA256_X86

namespace mm {

// The processor's answers the features are told from.
struct CpuidWords {
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;  // 0 where the processor has no leaf 7
    std::uint64_t xcr0 = 0;      // 0 where the system has not enabled XSAVE
};

// Each feature as usable: the instructions there and, for the 256- and
// 512-bit registers, their state saved by the system on a context switch.
struct X86Features {
    bool ssse3 = false;
    bool sse41 = false;
    bool shaNi = false;
    bool avx = false;
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    friend bool operator==(const X86Features&, const X86Features&) = default;
};

// This processor's answers.
CpuidWords readCpuid() noexcept;

X86Features x86Features(const CpuidWords& words) noexcept;

}  // namespace mm

#endif
