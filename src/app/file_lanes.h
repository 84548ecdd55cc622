// The SHA-256 digests of input files, read in chunks, several files at once:
// each file has a lane of the compression in use and a chunk buffer of its
// own, and one compression call advances every busy lane.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_lanes.h"
#include "fs/chunk_reader.h"
#include "fs/file.h"

namespace mm {

struct FileDigest {
    Sha256::Digest digest;
    std::uint64_t bytesRead = 0;
};

// How one file's hashing ended: its digest, or the failure of a read or of
// the close that ended it.
struct LaneResult {
    bool ended = false;
    FileDigest content;
    std::exception_ptr failure;
};

class FileLanes {
public:
    // As many lanes as the compression in use takes.
    FileLanes();
    FileLanes(const FileLanes&) = delete;
    FileLanes& operator=(const FileLanes&) = delete;
    // Releases the files still in lanes, the last taken first, without a result.
    ~FileLanes();

    std::size_t width() const noexcept { return lanes_.size(); }
    bool hasFreeLane() const noexcept { return busy_ < lanes_.size(); }

    // Takes an open input file into a free lane; its first chunk is read now.
    // `result` is given its end, and must stay where it is until then.
    void take(File& input, LaneResult& result);
    // Leaves the file that is to give `result` where it is: neither read nor
    // compressed any further, released with the lanes.
    void hold(const LaneResult& result) noexcept;
    // Reads and compresses until a file's hashing has ended; returns at once
    // when no lane is busy and moving.
    void runUntilOneEnds();

private:
    struct Lane {
        LaneResult* result = nullptr;  // null while the lane is free
        std::uint64_t taken = 0;       // the order of the take, for the release
        File input;
        std::optional<ChunkReader> reader;
        bool unread = false;     // the reader's current chunk is not put yet
        bool finishing = false;  // what waits is the pad: the last blocks
        bool held = false;
        Sha256LaneMessage message;
    };

    // Moves a lane on until it has blocks waiting; true when its file ended.
    bool feed(Lane& lane);
    void end(Lane& lane, std::exception_ptr failure) noexcept;

    Sha256LaneCompression compression_;
    std::unique_ptr<std::uint8_t[]> buffers_;
    std::vector<Lane> lanes_;
    std::size_t busy_ = 0;
    std::uint64_t takes_ = 0;
};

}  // namespace mm
