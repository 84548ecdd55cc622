// Successive chunks of an input file, read into one buffer that is reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fs/file.h"

namespace mm {

// Both programs read every file, and the manifest itself, in chunks of this size.
inline constexpr std::size_t readChunkSize = 32768;

// Bytes for chunks, zero-filled, starting on a page as the system's cache
// pages do: a copy out of the cache into bytes that lie otherwise within
// their cache line runs several times slower on some processors.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size);

    std::span<std::uint8_t> bytes() const noexcept { return {bytes_.get(), size_}; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_;
};

class ChunkReader {
public:
    // Reads `file` in chunks of `size` bytes, into a buffer of its own;
    // placed on the first chunk, or at its end for an empty file. Raises
    // Exception for a size of 0, ErrnoException when the read fails.
    ChunkReader(const File& file, std::size_t size);
    // The same into `buffer`, lent for the reader's life, its size the
    // chunk size: one buffer can serve file after file.
    ChunkReader(const File& file, std::span<std::uint8_t> buffer);
    ChunkReader(ChunkReader&&) noexcept = default;
    ChunkReader& operator=(ChunkReader&&) noexcept = default;

    bool atEnd() const noexcept { return !file_.isOpen(); }
    std::span<const std::uint8_t> current() const noexcept { return buffer_.first(chunk_); }
    // Raises ErrnoException when a read fails.
    void advance() { fill(); }
    // The same into `buffer`, which holds the next chunk and serves from
    // then on, so the current chunk stays where it lies.
    void advanceInto(std::span<std::uint8_t> buffer);

private:
    void fill();

    File file_;                           // its own copy, released at the end
    std::unique_ptr<ChunkBuffer> owned_;  // none when the buffer is lent
    std::span<std::uint8_t> buffer_;
    std::size_t request_;
    std::size_t chunk_ = 0;
};

// A reader of `file` in chunks of `size` bytes.
inline ChunkReader byChunk(const File& file, std::size_t size) { return ChunkReader(file, size); }

}  // namespace mm
