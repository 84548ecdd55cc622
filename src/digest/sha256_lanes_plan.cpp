// One call of lanes through whichever of two compressions suits it: a wide
// compression costs the same however few of its lanes are busy and has a
// cost per call of its own, so it loses to a narrower one in parts until
// enough lanes are busy with enough blocks.
#include <algorithm>

#include "digest/sha256_lanes.h"

namespace mm {

void sha256LanesPlanned(const Sha256LanePlan& plan, Sha256Lane* lanes, std::size_t laneCount) noexcept {
    std::size_t busyLanes = 0;
    std::size_t fewestBlocks = 0;
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count == 0) continue;
        fewestBlocks = busyLanes == 0 ? lanes[i].count : std::min(fewestBlocks, lanes[i].count);
        ++busyLanes;
    }
    const std::size_t wideFrom = plan.wideFromBlocks[busyLanes];
    if (wideFrom != 0 && fewestBlocks >= wideFrom) {
        plan.wide.compress(lanes, laneCount);
        return;
    }
    const std::size_t width = plan.narrow.width;
    if (laneCount <= width) {
        plan.narrow.compress(lanes, laneCount);
        return;
    }
    // The busy lanes side by side, so each part keeps the narrow one full.
    Sha256Lane busy[sha256MaxLanes];
    Sha256Lane* parts = lanes;
    if (busyLanes != laneCount) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < laneCount; ++i) {
            if (lanes[i].count != 0) busy[n++] = lanes[i];
        }
        parts = busy;
    }
    for (std::size_t at = 0; at < busyLanes; at += width)
        plan.narrow.compress(parts + at, std::min(width, busyLanes - at));
}

}  // namespace mm
