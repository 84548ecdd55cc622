// Lanes in plain C++: one message after another.
#include "digest/sha256_lanes.h"

namespace mm {

void sha256LanesPortable(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count != 0) sha256CompressPortable(lanes[i].state, lanes[i].blocks, lanes[i].count);
    }
}

}  // namespace mm
