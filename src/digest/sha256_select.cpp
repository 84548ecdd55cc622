// Which block compression sha256Compress() gives: the fastest this processor
// runs, found once from the processor's features (on ARM Linux, from the hardware
// capabilities in the auxiliary vector), unless a test or benchmark forced
// another.
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

#include <array>
#include <atomic>

#if MM_SHA256_X86
#include "digest/x86_features.h"
#endif
#if MM_SHA256_ARMV8
#include <sys/auxv.h>
#endif

namespace mm {
namespace {

#if MM_SHA256_X86
struct Processor {
    bool avx2 = false;    // with AVX, BMI1 and BMI2
    bool shaNi = false;   // with SSSE3 and SSE4.1
    bool avx512 = false;  // F, VL and BW, with all of the above for AVX2
};

Processor detect() noexcept {
    const X86Features has = x86Features(readCpuid());
    Processor found;
    found.shaNi = has.shaNi && has.ssse3 && has.sse41;
    found.avx2 = has.avx && has.avx2 && has.bmi1 && has.bmi2;
    found.avx512 = found.avx2 && has.avx512f && has.avx512vl && has.avx512bw;
    return found;
}

const Processor& processor() noexcept {
    static const Processor found = detect();
    return found;
}
#endif

#if MM_SHA256_ARMV8
// The kernel's word on what every core of the machine runs (the thread may
// move between them), read once.
bool armHasSha2() noexcept {
    static const bool found = (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
    return found;
}
#endif

std::atomic<Sha256CompressFunction> chosen{nullptr};

// A lanes compression forced in place of the processor's own choice. Only
// tests and benchmarks force one, from one thread, between runs.
struct ForcedLanes {
    bool forced = false;
    Sha256LaneCompression lanes;
};
ForcedLanes forcedLanes;

#if MM_SHA256_X86
// Measured on a processor that runs 512-bit work at full width (AMD, family
// 26): for each number of busy lanes, the fewest blocks each from which the
// AVX-512 lanes beat the SHA extensions' in parts of three. Those cost the
// same however many lanes are busy, and half a block's steps more a call, so
// one block each never pays.
constexpr std::array<std::size_t, sha256MaxLanes + 1> avx512BesideShaNi = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 4, 4, 4, 2,
};
#endif

Sha256LanePlan makeLanePlan() noexcept {
    Sha256LanePlan plan;
    plan.narrow = sha256LanesFor(Sha256Implementation::portable);
#if MM_SHA256_X86
    for (const Sha256Implementation fastest :
         {Sha256Implementation::shaNi, Sha256Implementation::avx512, Sha256Implementation::avx2}) {
        const Sha256LaneCompression lanes = sha256LanesFor(fastest);
        if (lanes.compress == nullptr) continue;
        plan.narrow = lanes;
        break;
    }
#elif MM_SHA256_ARMV8
    if (armHasSha2()) plan.narrow = sha256LanesFor(Sha256Implementation::armv8);
#endif
    plan.wide = plan.narrow;
#if MM_SHA256_X86
    const Sha256LaneCompression avx512 = sha256LanesFor(Sha256Implementation::avx512);
    if (plan.narrow.which == Sha256Implementation::shaNi && avx512.compress != nullptr) {
        plan.wide = avx512;
        plan.wideFromBlocks = avx512BesideShaNi;
    }
#endif
    return plan;
}

void automaticLanes(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    sha256LanesPlanned(sha256LanePlan(), lanes, laneCount);
}

}  // namespace

Sha256CompressFunction sha256CompressFor(Sha256Implementation which) noexcept {
    switch (which) {
        case Sha256Implementation::portable:
            return &sha256CompressPortable;
#if MM_SHA256_X86
        case Sha256Implementation::avx2:
            return processor().avx2 ? &sha256CompressAvx2 : nullptr;
        case Sha256Implementation::shaNi:
            return processor().shaNi ? &sha256CompressShaNi : nullptr;
        case Sha256Implementation::automatic:
            if (processor().shaNi) return &sha256CompressShaNi;
            if (processor().avx2) return &sha256CompressAvx2;
            return &sha256CompressPortable;
#elif MM_SHA256_ARMV8
        case Sha256Implementation::armv8:
            return armHasSha2() ? &sha256CompressArmv8 : nullptr;
        case Sha256Implementation::automatic:
            return armHasSha2() ? &sha256CompressArmv8 : &sha256CompressPortable;
        default:
            return nullptr;
#else
        case Sha256Implementation::automatic:
            return &sha256CompressPortable;
        default:
            return nullptr;
#endif
#if MM_SHA256_X86
        case Sha256Implementation::armv8:
        case Sha256Implementation::avx512:
            return nullptr;
#endif
    }
    return nullptr;
}

Sha256CompressFunction sha256Compress() noexcept {
    Sha256CompressFunction compress = chosen.load(std::memory_order_relaxed);
    if (compress == nullptr) {
        compress = sha256CompressFor(Sha256Implementation::automatic);
        chosen.store(compress, std::memory_order_relaxed);
    }
    return compress;
}

bool forceSha256Implementation(Sha256Implementation which) noexcept {
    const Sha256CompressFunction compress = sha256CompressFor(which);
    if (compress == nullptr) return false;
    chosen.store(compress, std::memory_order_relaxed);
    return true;
}

Sha256Implementation sha256Implementation() noexcept {
    const Sha256CompressFunction compress = sha256Compress();
    for (const Sha256Implementation which : {Sha256Implementation::shaNi, Sha256Implementation::avx2,
                                             Sha256Implementation::armv8, Sha256Implementation::portable}) {
        if (sha256CompressFor(which) == compress) return which;
    }
    return Sha256Implementation::portable;
}

Sha256LaneCompression sha256LanesFor(Sha256Implementation which) noexcept {
    switch (which) {
        case Sha256Implementation::portable:
            return {&sha256LanesPortable, sha256PortableLanes, which};
#if MM_SHA256_X86
        case Sha256Implementation::shaNi:
            if (processor().shaNi) return {&sha256LanesShaNi, sha256ShaNiLanes, which};
            break;
        case Sha256Implementation::avx2:
            if (processor().avx2) return {&sha256LanesAvx2, sha256Avx2Lanes, which};
            break;
        case Sha256Implementation::avx512:
            if (processor().avx512) return {&sha256LanesAvx512, sha256Avx512Lanes, which};
            break;
#elif MM_SHA256_ARMV8
        case Sha256Implementation::armv8:
            if (armHasSha2()) return {&sha256LanesArmv8, sha256Armv8Lanes, which};
            break;
#endif
        case Sha256Implementation::automatic: {
            const Sha256LanePlan& plan = sha256LanePlan();
            if (plan.wide.compress == plan.narrow.compress) return plan.narrow;
            return {&automaticLanes, plan.wide.width, which};
        }
        default:
            break;
    }
    return {nullptr, 0, which};
}

const Sha256LanePlan& sha256LanePlan() noexcept {
    static const Sha256LanePlan plan = makeLanePlan();
    return plan;
}

Sha256LaneCompression sha256Lanes() noexcept {
    if (forcedLanes.forced) return forcedLanes.lanes;
    return sha256LanesFor(Sha256Implementation::automatic);
}

bool forceSha256Lanes(Sha256Implementation which, std::size_t width) noexcept {
    Sha256LaneCompression lanes = sha256LanesFor(which);
    if (lanes.compress == nullptr) return false;
    if (width != 0) {
        const std::size_t most = lanes.which == Sha256Implementation::portable ? sha256MaxLanes : lanes.width;
        if (width > most) return false;
        lanes.width = width;
    }
    forcedLanes.lanes = lanes;
    forcedLanes.forced = which != Sha256Implementation::automatic || width != 0;
    return true;
}

std::string_view sha256ImplementationName(Sha256Implementation which) noexcept {
    switch (which) {
        case Sha256Implementation::automatic:
            return "automatic";
        case Sha256Implementation::portable:
            return "portable";
        case Sha256Implementation::avx2:
            return "AVX2+BMI2";
        case Sha256Implementation::shaNi:
            return "SHA-NI";
        case Sha256Implementation::armv8:
            return "ARMv8 SHA-2";
        case Sha256Implementation::avx512:
            return "AVX-512";
    }
    return "unknown";
}

}  // namespace mm
