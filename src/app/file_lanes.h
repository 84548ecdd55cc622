// The SHA-256 digests of input files, several hashed at once in the lanes of
// the compression in use, while the files are read one at a time, each to
// its end and closed before the next one opens. A file read and closed waits
// in its lane with its last chunk still in its buffer; the one open file's
// chunk is hashed beside the waiting ones before the file reads on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_lanes.h"
#include "app/progress.h"
#include "fs/chunk_reader.h"
#include "fs/file.h"

namespace mm {

struct FileDigest {
    Sha256::Digest digest;
    std::uint64_t bytesRead = 0;
};

// Where a file's digest arrives; `ended` once it is finished.
struct LaneResult {
    bool ended = false;
    FileDigest content;
};

class FileLanes {
public:
    // As many lanes as the compression in use takes, and their buffers,
    // allocated once; `watch`, if any, is told each chunk read.
    explicit FileLanes(ProgressWatch* watch = nullptr);
    FileLanes(const FileLanes&) = delete;
    FileLanes& operator=(const FileLanes&) = delete;

    // Reads the open `input` to its end and closes it, hashing on the way;
    // its digest is finished later, beside other files', into `result`, which
    // must stay where it is until then. Returns the bytes read. Raises the
    // failure of a read or of the close; `result` is left alone then.
    std::uint64_t read(File& input, LaneResult& result);
    // Hashes until the file that is to give `result` has ended.
    void finish(const LaneResult& result);
    // Hashes until every file has ended.
    void finishAll();

private:
    struct Lane {
        LaneResult* result = nullptr;  // null while the lane is free
        bool fileOpen = false;         // its blocks come a chunk at a time
        bool padded = false;           // what waits is the pad: the last blocks
        std::size_t chunkBuffer = 0;   // which of the pool's buffers
        Sha256LaneMessage message;
    };

    std::span<std::uint8_t> buffer(std::size_t index) noexcept;
    // A free lane, the waiting files hashed until one ends if none is.
    Lane& freeLane();
    // Whether the lane has blocks to compress; a closed file's lane with none
    // gets its pad first, and one whose pad is done ends.
    bool readyToCompress(Lane& lane) noexcept;
    // Compresses every lane that has blocks until `done()` holds or no lane
    // can move; each call gives them all the fewest blocks any has waiting.
    template <class Done>
    void hashUntil(const Done& done);

    ProgressWatch* watch_;
    Sha256LaneCompression compression_;
    ChunkBuffer buffers_;  // one per lane, and a spare
    std::vector<Lane> lanes_;
    std::size_t spareBuffer_;  // the one no lane holds
    std::size_t inUse_ = 0;    // every lane from here on is free
};

}  // namespace mm
