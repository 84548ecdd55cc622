// The lookup of the simple lowercase mapping; the data is generated.
#include "text/lowercase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace mm {
namespace {

// The sources first, first + step, ... up to last map to source + delta.
struct LowercaseRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    char32_t step;
};

constexpr LowercaseRun lowercaseRuns[] = {
#include "text/lowercase_table.inc"
};

static_assert(std::is_sorted(std::begin(lowercaseRuns), std::end(lowercaseRuns),
                             [](const LowercaseRun& a, const LowercaseRun& b) { return a.first < b.first; }));

}  // namespace

char32_t simpleLowercase(char32_t c) noexcept {
    if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
    // The last run starting at or before c.
    const auto* run = std::upper_bound(std::begin(lowercaseRuns), std::end(lowercaseRuns), c,
                                       [](char32_t value, const LowercaseRun& r) { return value < r.first; });
    if (run == std::begin(lowercaseRuns)) return c;
    --run;
    if (c > run->last || (c - run->first) % run->step != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

}  // namespace mm
