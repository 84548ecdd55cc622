// Known answers a compression must give before it is trusted: a processor, an
// emulator or a build that runs an instruction wrongly must cost speed, never
// a wrong digest.
#pragma once

#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

namespace mm {

// Whether the compression gives the known digests of a set of fixed messages,
// from one block to several hashed in one call.
bool sha256CompressAgrees(Sha256CompressFunction compress) noexcept;

// The same for a lanes compression at its width: the messages side by side,
// each ending at its own block.
bool sha256LanesAgree(const Sha256LaneCompression& lanes) noexcept;

}  // namespace mm
