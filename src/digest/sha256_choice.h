// The compressions a process uses: chosen once, among those this processor
// runs, each trusted only once it gave the known answers.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

namespace mm {

struct Sha256Single {
    Sha256Implementation which = Sha256Implementation::portable;
    Sha256CompressFunction compress = nullptr;
};

// What a choice is made among: each list fastest first, of compressions
// this processor runs.
struct Sha256Candidates {
    std::span<const Sha256Single> single;
    std::span<const Sha256LaneCompression> lanes;
    // A wider lanes compression for the calls with enough lanes busy, each
    // with enough blocks (`wideFromBlocks`), measured beside the narrow one
    // `wideBeside` alone; a null one: none.
    Sha256LaneCompression wide;
    Sha256Implementation wideBeside = Sha256Implementation::portable;
    std::array<std::size_t, sha256MaxLanes + 1> wideFromBlocks{};
};

struct Sha256Choice {
    Sha256Single single;
    Sha256LanePlan lanes;
    // What is in use, as "SHA-256: SHA-NI; lanes: SHA-NI x3, AVX-512 x16";
    // NUL-ended.
    std::array<char, 96> text{};
};

// The first of each list that gives the known answers, the portable
// compression where none does; the wide one only where it gives them too.
Sha256Choice chooseSha256(const Sha256Candidates& candidates) noexcept;

// This process's choice, made on first use by whichever thread needs it
// first, the others waiting for it.
const Sha256Choice& sha256ProcessChoice() noexcept;

// The text of this process's choice, NUL-ended; a compression forced by a
// test or a benchmark is not told.
std::string_view sha256Compressions() noexcept;

}  // namespace mm
