// The SHA-256 digest of a file's content, read in chunks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "digest/sha256.h"

namespace mm {

struct FileDigest {
    Sha256::Digest digest;
    std::uint64_t bytesRead = 0;
};

// Opens the file with mode "rb", reads it through the lent buffer (its size
// the chunk size), closes it explicitly. Raises the streams' failures.
FileDigest digestFile(std::string_view path, std::span<std::uint8_t> buffer);

}  // namespace mm
