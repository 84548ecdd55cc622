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

void ChunkReader::advanceInto(std::span<std::uint8_t> buffer) {
    buffer_ = buffer;
    if (request_ > buffer.size()) request_ = buffer.size();
    fill();
}

// The end is known only from a read that delivers nothing.
void ChunkReader::fill() {
    if (!file_.isOpen()) return;
    StreamRecord& record = *file_.record_;
    if (record.input == platform::noInput) throw errnoFailure("", ErrorNumber{EBADF});  // a stream to write
    std::size_t count = 0;
    if (const ErrorNumber error = record.platform().readInput(record.input, buffer_.first(request_), count)) {
        throw errnoFailure("", error);
    }
    chunk_ = count;
    // A file that grows after a short chunk is read no further than that chunk's length.
    if (count < request_) request_ = count;
    if (chunk_ == 0) file_.release();
}

}  // namespace mm
