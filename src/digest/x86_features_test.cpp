/*
 * Holds the feature decoding to made-up cpuid words first and then, on Linux, to the flags the
 * kernel lists for the running processor. One table ties each feature to its cpuid bit and its
 * kernel flag, and the tests loop over it. withBit changes a single bit of the words before
 * x86Features decodes them, so a feature told by a wrong bit is noticed. The kernel's flags also
 * decide which compressions are expected to be available.
 */
#include "digest/x86_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "digest/sha256_lanes.h"

#if MM_SHA256_X86

namespace mm {
namespace {

// Each feature with the bit of cpuid that the processor's manual gives it
// and the flag the Linux kernel lists it by in /proc/cpuinfo.
struct Feature {
    // Pointers to members let one loop pick both the decoded feature and the cpuid word it comes
    // from.
    bool X86Features::*has;
    std::uint32_t CpuidWords::*word;
    unsigned bit;
    const char* flag;
};
// A feature without a row here is not checked by the loops below.
constexpr Feature features[] = {
    {&X86Features::ssse3, &CpuidWords::leaf1Ecx, 9, "ssse3"},
    {&X86Features::sse41, &CpuidWords::leaf1Ecx, 19, "sse4_1"},
    {&X86Features::avx, &CpuidWords::leaf1Ecx, 28, "avx"},
    {&X86Features::bmi1, &CpuidWords::leaf7Ebx, 3, "bmi1"},
    {&X86Features::avx2, &CpuidWords::leaf7Ebx, 5, "avx2"},
    {&X86Features::bmi2, &CpuidWords::leaf7Ebx, 8, "bmi2"},
    {&X86Features::avx512f, &CpuidWords::leaf7Ebx, 16, "avx512f"},
    {&X86Features::shaNi, &CpuidWords::leaf7Ebx, 29, "sha_ni"},
    {&X86Features::avx512bw, &CpuidWords::leaf7Ebx, 30, "avx512bw"},
    {&X86Features::avx512vl, &CpuidWords::leaf7Ebx, 31, "avx512vl"},
};
constexpr std::uint32_t osxsave = 1u << 27;  // leaf 1, ECX
// 0x06 is the XMM and YMM state; 0xe6 adds the three 512-bit states, bits 5 to 7.
constexpr std::uint64_t ymmState = 0x06, zmmState = 0xe6;

// With `on` the feature's bit alone, or every bit but its own.
CpuidWords withBit(CpuidWords words, const Feature& feature, bool on) {
    const std::uint32_t mask = 1u << feature.bit;
    // Works on the by-value copy, so the caller's words stay as they were. For avx2, bit 5, the
    // mask is 0x20: off turns ~0u into 0xFFFFFFDF.
    words.*feature.word = on ? words.*feature.word | mask : words.*feature.word & ~mask;
    return words;
}

TEST(X86Features, EachFeatureIsToldByItsOwnBit) {
    // XSAVE and the full register state stay on in both, or the wide features would read false
    // even with their own bit set.
    const CpuidWords none{osxsave, 0, zmmState};
    const CpuidWords all{~0u, ~0u, zmmState};
    for (const Feature& feature : features) {
        SCOPED_TRACE(feature.flag);
        for (const Feature& other : features) {
            // Comparing addresses asks whether both loops stand on the same row: only that feature
            // may appear, and below only that one may vanish.
            EXPECT_EQ(x86Features(withBit(none, feature, true)).*other.has, &other == &feature) << other.flag;
            EXPECT_EQ(x86Features(withBit(all, feature, false)).*other.has, &other != &feature) << other.flag;
        }
    }
}

TEST(X86Features, WideRegistersOnlyWhenTheSystemSavesThem) {
    const struct {
        const char* what;
        std::uint32_t leaf1Ecx;
        std::uint64_t xcr0;
        bool avx2, avx512f;
    } cases[] = {
        {"every state saved", ~0u, zmmState, true, true},
        {"one of the three 512-bit states not saved", ~0u, 0x66, true, false},
        {"YMM but not XMM", ~0u, 0x04, false, false},
        {"no XSAVE enabled", ~osxsave, zmmState, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const X86Features has = x86Features({c.leaf1Ecx, ~0u, c.xcr0});
        EXPECT_EQ(has.avx, c.avx2);
        EXPECT_EQ(has.avx2, c.avx2);
        EXPECT_EQ(has.avx512f, c.avx512f);
        EXPECT_EQ(has.avx512bw, c.avx512f);
        EXPECT_EQ(has.avx512vl, c.avx512f);
        // These need no wide register state, so they must hold in every row.
        EXPECT_TRUE(has.shaNi && has.bmi2 && has.ssse3);
    }
}

#ifdef __linux__
// The feature flags the kernel reports for the first processor.
std::set<std::string> kernelCpuFlags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // rfind from position 0 matches only at the start of the line.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string flag; words >> flag;) flags.insert(flag);
        return flags;
    }
    return {};
}

class KernelReport : public ::testing::Test {
protected:
    void SetUp() override {
        // valgrind answers cpuid for the processor it emulates, which lacks
        // some the kernel sees (the SHA extensions among them).
        const char* preload = std::getenv("LD_PRELOAD");
        if (preload != nullptr && std::string_view(preload).find("vgpreload") != std::string_view::npos) {
            GTEST_SKIP() << "under valgrind, cpuid describes the emulated processor, not the kernel's";
        }
        flags = kernelCpuFlags();
        // With an empty set has() would deny every flag and the tests would blame the decoding.
        ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
    }
    // True only if the kernel lists every one of the names.
    bool has(std::initializer_list<const char*> names) const {
        return std::all_of(names.begin(), names.end(),
                           [&](const char* name) { return flags.count(name) != 0; });
    }
    std::set<std::string> flags;
};

TEST_F(KernelReport, EachFeatureAsTheKernelReportsIt) {
    const CpuidWords read = readCpuid();
    const X86Features found = x86Features(read);
    for (const Feature& feature : features) {
        EXPECT_EQ(found.*feature.has, has({feature.flag})) << feature.flag;
        // Told by its own bit of what was read: where the processor sets a
        // neighbouring bit too, reading that one would agree all the same.
        EXPECT_FALSE(x86Features(withBit(read, feature, false)).*feature.has) << feature.flag;
    }
}

TEST_F(KernelReport, EachCompressionRunsWhereTheKernelReportsWhatItNeeds) {
    // AVX-512 lanes are expected only where this whole AVX2 set is there as well.
    const bool avx2 = has({"avx", "avx2", "bmi1", "bmi2"});
    EXPECT_EQ(sha256CompressFor(Sha256Implementation::avx2) != nullptr, avx2);
    EXPECT_EQ(sha256CompressFor(Sha256Implementation::shaNi) != nullptr, has({"sha_ni", "ssse3", "sse4_1"}));
    EXPECT_EQ(sha256LanesFor(Sha256Implementation::avx512).compress != nullptr,
              avx2 && has({"avx512f", "avx512bw", "avx512vl"}));
}
#endif

}  // namespace
}  // namespace mm

#endif
