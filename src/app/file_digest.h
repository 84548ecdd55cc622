// The SHA-256 digest of a file's content, read in chunks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "digest/sha256.h"
#include "fs/file.h"

namespace mm {

struct FileDigest {
    Sha256::Digest digest;
    std::uint64_t bytesRead = 0;
};

// Reads the input file through the lent buffer (its size the chunk size),
// then closes it explicitly. Raises the streams' failures.
FileDigest digestFile(File& input, std::span<std::uint8_t> buffer);

}  // namespace mm
