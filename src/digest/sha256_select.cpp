// Which block compression sha256Compress() gives: the fastest this processor
// runs, found once from the processor's features (on ARM Linux, from the hardware
// capabilities in the auxiliary vector), unless a test or benchmark forced
// another.
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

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

// The lanes compression in use, once chosen. Only tests and benchmarks change
// it, from one thread, between runs.
struct ChosenLanes {
    bool made = false;
    Sha256LaneCompression lanes;
};
ChosenLanes chosenLanes;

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
        case Sha256Implementation::automatic:
            for (const Sha256Implementation fastest :
                 {Sha256Implementation::shaNi, Sha256Implementation::avx512, Sha256Implementation::avx2}) {
                const Sha256LaneCompression lanes = sha256LanesFor(fastest);
                if (lanes.compress != nullptr) return lanes;
            }
            return sha256LanesFor(Sha256Implementation::portable);
#elif MM_SHA256_ARMV8
        case Sha256Implementation::armv8:
            if (armHasSha2()) return {&sha256LanesArmv8, sha256Armv8Lanes, which};
            break;
        case Sha256Implementation::automatic:
            return sha256LanesFor(armHasSha2() ? Sha256Implementation::armv8
                                               : Sha256Implementation::portable);
#else
        case Sha256Implementation::automatic:
            return sha256LanesFor(Sha256Implementation::portable);
#endif
        default:
            break;
    }
    return {nullptr, 0, which};
}

Sha256LaneCompression sha256Lanes() noexcept {
    if (!chosenLanes.made) {
        chosenLanes.lanes = sha256LanesFor(Sha256Implementation::automatic);
        chosenLanes.made = true;
    }
    return chosenLanes.lanes;
}

bool forceSha256Lanes(Sha256Implementation which, std::size_t width) noexcept {
    Sha256LaneCompression lanes = sha256LanesFor(which);
    if (lanes.compress == nullptr) return false;
    if (width != 0) {
        const std::size_t most = lanes.which == Sha256Implementation::portable ? sha256MaxLanes : lanes.width;
        if (width > most) return false;
        lanes.width = width;
    }
    chosenLanes.lanes = lanes;
    chosenLanes.made = true;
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
