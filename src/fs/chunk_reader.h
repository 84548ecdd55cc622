// Successive chunks of an input file, read into one buffer that is reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fs/file.h"

namespace mm {

class ChunkReader {
public:
    ChunkReader(ChunkReader&&) noexcept = default;
    ChunkReader& operator=(ChunkReader&&) noexcept = default;

    bool atEnd() const noexcept { return !file_.isOpen(); }
    std::span<const std::uint8_t> current() const noexcept {
        return std::span<const std::uint8_t>(buffer_.data(), chunk_);
    }
    // Raises ErrnoException when a read fails.
    void advance() { fill(); }
    // The same into `buffer`, which holds the next chunk and serves from
    // then on, so the current chunk stays where it lies.
    void advanceInto(std::span<std::uint8_t> buffer);

private:
    friend class File;
    ChunkReader(const File& file, std::vector<std::uint8_t> owned, std::span<std::uint8_t> buffer);
    void fill();

    File file_;
    std::vector<std::uint8_t> owned_;  // empty when the buffer is lent
    std::span<std::uint8_t> buffer_;
    std::size_t request_;
    std::size_t chunk_ = 0;
};

}  // namespace mm
