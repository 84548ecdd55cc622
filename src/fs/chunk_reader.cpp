#include "fs/chunk_reader.h"

#include <cstring>
#include <new>

#include "failure/failure.h"

namespace mm {
namespace {

constexpr std::align_val_t pageAlignment{4096};

std::span<std::uint8_t> checked(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) throw Exception("size must be larger than 0");
    return buffer;
}

}  // namespace

ChunkBuffer::ChunkBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(::operator new[](size, pageAlignment))), size_(size) {
    std::memset(bytes_.get(), 0, size_);
}

void ChunkBuffer::Free::operator()(std::uint8_t* bytes) const noexcept {
    ::operator delete[](bytes, pageAlignment);
}

ChunkReader::ChunkReader(const File& file, std::size_t size)
    : file_(file),
      owned_(size == 0 ? nullptr : std::make_unique<ChunkBuffer>(size)),
      buffer_(checked(owned_ ? owned_->bytes() : std::span<std::uint8_t>())),
      request_(buffer_.size()) {
    fill();
}

ChunkReader::ChunkReader(const File& file, std::span<std::uint8_t> buffer)
    : file_(file), buffer_(checked(buffer)), request_(buffer_.size()) {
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
    chunk_ = file_.read(buffer_.first(request_));
    // A file that grows after a short chunk is read no further than that chunk's length.
    if (chunk_ < request_) request_ = chunk_;
    if (chunk_ == 0) file_.release();
}

}  // namespace mm
