#include "fs/chunk_reader.h"

#include <cerrno>
#include <utility>

#include "fs/errno_failure.h"
#include "fs/stream_record.h"

namespace mm {

// A moved vector keeps its storage, so `buffer` stays valid when it views `owned`.
ChunkReader::ChunkReader(const File& file, std::vector<std::uint8_t> owned, std::span<std::uint8_t> buffer)
    : file_(file), owned_(std::move(owned)), buffer_(buffer), request_(buffer.size()) {
    fill();
}

void ChunkReader::fill() {
    if (!file_.isOpen()) return;
    StreamRecord& record = *file_.record_;
    if (ended_) {
        chunk_ = 0;
        file_.release();
        return;
    }
    if (record.input == platform::noInput) throw errnoFailure("", EBADF);  // a stream to write
    std::uint64_t expected = platform::unknownSize;
    if (record.status.known) expected = record.status.size > delivered_ ? record.status.size - delivered_ : 0;
    platform::InputRead got;
    if (const platform::ErrorCode error =
            record.platform().readInput(record.input, buffer_.first(request_), expected, got)) {
        throw errnoFailure("", static_cast<int>(error));
    }
    chunk_ = got.count;
    delivered_ += got.count;
    ended_ = got.end;
    // A file that grows after a short chunk is read no further than that chunk's length.
    request_ = got.count < request_ ? got.count : request_;
    if (chunk_ == 0) file_.release();
}

}  // namespace mm
