// Placeholder until the interleaved form lands: one message after another.
#include "digest/sha256_lanes.h"

#if MM_SHA256_X86

namespace mm {

void sha256LanesShaNi(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count != 0) sha256CompressShaNi(lanes[i].state, lanes[i].blocks, lanes[i].count);
    }
}

}  // namespace mm

#endif
