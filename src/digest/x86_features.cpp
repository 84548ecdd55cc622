#include "digest/x86_features.h"

#if MM_SHA256_X86

#include <cpuid.h>

namespace mm {
namespace {

constexpr unsigned osxsaveBit = 27;  // leaf 1, ECX: the system has enabled XSAVE

bool bit(std::uint32_t word, unsigned n) noexcept { return ((word >> n) & 1u) != 0; }

}  // namespace

CpuidWords readCpuid() noexcept {
    CpuidWords words;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return words;
    words.leaf1Ecx = ecx;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) words.leaf7Ebx = ebx;
    // xgetbv is an invalid instruction until the system enables XSAVE.
    if (bit(words.leaf1Ecx, osxsaveBit)) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        words.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return words;
}

X86Features x86Features(const CpuidWords& words) noexcept {
    const bool xsave = bit(words.leaf1Ecx, osxsaveBit);
    // The XMM and YMM state; for 512 bits the opmask and both halves of the
    // ZMM registers too.
    const bool ymmSaved = xsave && (words.xcr0 & 0x06u) == 0x06u;
    const bool zmmSaved = xsave && (words.xcr0 & 0xe6u) == 0xe6u;
    const std::uint32_t ecx1 = words.leaf1Ecx, ebx7 = words.leaf7Ebx;
    X86Features found;
    found.ssse3 = bit(ecx1, 9);
    found.sse41 = bit(ecx1, 19);
    found.avx = bit(ecx1, 28) && ymmSaved;
    found.bmi1 = bit(ebx7, 3);
    found.avx2 = bit(ebx7, 5) && ymmSaved;
    found.bmi2 = bit(ebx7, 8);
    found.avx512f = bit(ebx7, 16) && zmmSaved;
    found.shaNi = bit(ebx7, 29);
    found.avx512bw = bit(ebx7, 30) && zmmSaved;
    found.avx512vl = bit(ebx7, 31) && zmmSaved;
    return found;
}

}  // namespace mm

#endif
