/*
 * Hashes an open file chunk by chunk while counting its bytes; the reader is gone before the
 * close, and a failing close leaves no digest.
 */
#include "app/file_digest.h"

#include "fs/chunk_reader.h"

namespace mm {

FileDigest digestFile(File& input, std::span<std::uint8_t> buffer) {
    FileDigest result;
    Sha256 digest;
    {
        ChunkReader reader = input.byChunk(buffer);
        for (; !reader.atEnd(); reader.advance()) {
            digest.put(reader.current());
            result.bytesRead += reader.current().size();
        }
    }
    input.close();
    result.digest = digest.finish();
    return result;
}

}  // namespace mm
