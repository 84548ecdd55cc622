// Which compressions sha256Compress() and sha256Lanes() give: the fastest
// this processor runs, found from its features (on ARM Linux, from the
// hardware capabilities in the auxiliary vector) and their known answers, once
// for the process, unless a test or benchmark forced others.
#include <array>
#include <atomic>
#include <cstdint>

#include "digest/sha256_choice.h"
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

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
    // A function's static is initialized once even when threads arrive together, so cpuid runs
    // once and later calls read a constant.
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

// The single stream in use: the process's choice once it is first asked
// for, or one a test or benchmark forced.
std::atomic<Sha256CompressFunction> inUse{nullptr};

// A lanes compression forced in place of the process's choice, as one word
// so that a thread reads it whole: its implementation and width, 0 for none.
std::atomic<std::uint32_t> forcedLanes{0};

constexpr std::uint32_t forcedWord(Sha256Implementation which, std::size_t width) noexcept {
    return (static_cast<std::uint32_t>(which) + 1) << 8 | static_cast<std::uint32_t>(width);
}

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

Sha256Choice chooseForThisProcessor() noexcept {
    std::array<Sha256Single, 4> single;
    std::array<Sha256LaneCompression, 5> lanes;
    std::size_t singleCount = 0;
    std::size_t laneCount = 0;
    const auto offer = [&](Sha256Implementation which) {
        if (const Sha256CompressFunction compress = sha256CompressFor(which))
            single[singleCount++] = {which, compress};
        if (const Sha256LaneCompression found = sha256LanesFor(which); found.compress != nullptr)
            lanes[laneCount++] = found;
    };
    Sha256Candidates candidates;
#if MM_SHA256_X86
    for (const Sha256Implementation fastest :
         {Sha256Implementation::shaNi, Sha256Implementation::avx512, Sha256Implementation::avx2})
        offer(fastest);
    candidates.wide = sha256LanesFor(Sha256Implementation::avx512);
    candidates.wideBeside = Sha256Implementation::shaNi;
    candidates.wideFromBlocks = avx512BesideShaNi;
#elif MM_SHA256_ARMV8
    offer(Sha256Implementation::armv8);
#endif
    offer(Sha256Implementation::portable);
    candidates.single = std::span(single.data(), singleCount);
    candidates.lanes = std::span(lanes.data(), laneCount);
    return chooseSha256(candidates);
}

void automaticLanes(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    sha256LanesPlanned(sha256LanePlan(), lanes, laneCount);
}

}  // namespace

Sha256CompressFunction sha256CompressFor(Sha256Implementation which) noexcept {
    switch (which) {
        case Sha256Implementation::automatic:
            return sha256ProcessChoice().single.compress;
        case Sha256Implementation::portable:
            return &sha256CompressPortable;
#if MM_SHA256_X86
        case Sha256Implementation::avx2:
            return processor().avx2 ? &sha256CompressAvx2 : nullptr;
        case Sha256Implementation::shaNi:
            return processor().shaNi ? &sha256CompressShaNi : nullptr;
        case Sha256Implementation::armv8:
        case Sha256Implementation::avx512:
            return nullptr;
#elif MM_SHA256_ARMV8
        case Sha256Implementation::armv8:
            return armHasSha2() ? &sha256CompressArmv8 : nullptr;
        default:
            return nullptr;
#else
        default:
            return nullptr;
#endif
    }
    return nullptr;
}

Sha256CompressFunction sha256Compress() noexcept {
    Sha256CompressFunction compress = inUse.load(std::memory_order_acquire);
    if (compress == nullptr) {
        // A force made meanwhile stays.
        Sha256CompressFunction none = nullptr;
        compress = sha256ProcessChoice().single.compress;
        if (!inUse.compare_exchange_strong(none, compress, std::memory_order_acq_rel)) compress = none;
    }
    return compress;
}

bool forceSha256Implementation(Sha256Implementation which) noexcept {
    const Sha256CompressFunction compress = sha256CompressFor(which);
    if (compress == nullptr) return false;
    inUse.store(compress, std::memory_order_release);
    return true;
}

// Works back from the function pointer to its name, so it reports a concrete implementation even
// when the choice was automatic.
Sha256Implementation sha256Implementation() noexcept {
    const Sha256CompressFunction compress = sha256Compress();
    for (const Sha256Implementation which : {Sha256Implementation::shaNi, Sha256Implementation::avx2,
                                             Sha256Implementation::armv8, Sha256Implementation::portable}) {
        // Implementations that can't run here give null, and `compress` isn't null by now, so they
        // can't match by accident.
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

const Sha256LanePlan& sha256LanePlan() noexcept { return sha256ProcessChoice().lanes; }

Sha256LaneCompression sha256Lanes() noexcept {
    const std::uint32_t forced = forcedLanes.load(std::memory_order_acquire);
    if (forced == 0) return sha256LanesFor(Sha256Implementation::automatic);
    Sha256LaneCompression lanes = sha256LanesFor(static_cast<Sha256Implementation>((forced >> 8) - 1));
    if ((forced & 0xff) != 0) lanes.width = forced & 0xff;
    return lanes;
}

bool forceSha256Lanes(Sha256Implementation which, std::size_t width) noexcept {
    const Sha256LaneCompression lanes = sha256LanesFor(which);
    if (lanes.compress == nullptr) return false;
    const std::size_t most = lanes.which == Sha256Implementation::portable ? sha256MaxLanes : lanes.width;
    if (width > most) return false;
    const bool forced = which != Sha256Implementation::automatic || width != 0;
    forcedLanes.store(forced ? forcedWord(which, width) : 0, std::memory_order_release);
    return true;
}

const Sha256Choice& sha256ProcessChoice() noexcept {
    static const Sha256Choice choice = chooseForThisProcessor();
    return choice;
}

// The tests build their names from the letters and digits of these, so the names must still differ
// once the punctuation is gone.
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
