// Byte streams over named files and standard error: open with "w" or "rb",
// read in chunks, write lines piece by piece, close with a checked result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.h"

namespace mm::platform {
class Platform;
struct InputStatus;
struct Place;
}  // namespace mm::platform

namespace mm {

class ChunkReader;
class PinnedDirectory;
// Shared by every copy of the File that opened the stream; private to streams.
struct StreamRecord;

// One value of writeFormattedLine: a text for %s, a number for %u.
class FormatValue {
public:
    FormatValue(std::string_view text) : text_(text), isText_(true) {}
    FormatValue(const std::string& text) : text_(text), isText_(true) {}
    FormatValue(const char* text) : text_(text), isText_(true) {}
    FormatValue(std::uint64_t number) : number_(number), isText_(false) {}
    FormatValue(std::uint32_t number) : number_(number), isText_(false) {}

    bool isText() const noexcept { return isText_; }
    std::string_view text() const noexcept { return text_; }
    std::uint64_t number() const noexcept { return number_; }

private:
    std::string_view text_;
    std::uint64_t number_ = 0;
    bool isText_;
};

// A handle of an open stream. Copies share the stream; the last holder's
// release closes it (a close failure there is swallowed: call close() to see it).
// Mode "rb" opens an input file, read by chunks; mode "w" a stream to write.
class File {
public:
    File() = default;  // detached
    // Raises ErrnoException when the open fails.
    File(std::string_view name, std::string_view mode);
    // The entry `entry` of a pinned directory, which messages name by `name`.
    File(const PinnedDirectory& in, std::string_view name, std::string_view entry, std::string_view mode);
    // Takes over an input file already open through `system` (the walk opens
    // one relative to its directory); `name` names it in messages.
    static File adoptInput(platform::Platform& system, std::intptr_t input,
                           const platform::InputStatus& status, std::string_view name);
    File(const File&) = default;
    File(File&&) noexcept = default;
    File& operator=(const File& other);
    File& operator=(File&& other) noexcept;
    ~File();

    bool isOpen() const noexcept;
    const std::string& name() const noexcept;
    // What the open of an input file learnt of it; null unless it is one.
    const platform::InputStatus* inputStatus() const noexcept;

    // Closes the stream for every copy; raises ErrnoException when the C
    // runtime's close fails. Does nothing on a detached value.
    void close();

    ChunkReader byChunk(std::size_t size);
    // The same over a buffer lent for the reader's life, its size the chunk
    // size: one buffer can serve file after file.
    ChunkReader byChunk(std::span<std::uint8_t> buffer);

    void writeLine(std::string_view text);
    // Conversions: %s (text), %u (unsigned number), %% (a percent sign).
    template <class... Values>
    void writeFormattedLine(std::string_view format, const Values&... values) {
        const FormatValue list[] = {FormatValue(values)...};
        writeFormatted(format, std::span<const FormatValue>(list, sizeof...(Values)));
    }
    void writeFormatted(std::string_view format, std::span<const FormatValue> values);
    // The same ended by `ending` in place of the newline (a NUL, say); an LF
    // in it is written as every LF is.
    void writeFormatted(std::string_view format, std::span<const FormatValue> values,
                        std::string_view ending);

    // Hands what the stream holds to the system; raises ErrnoException when
    // that or an earlier buffered write failed.
    void flush();

private:
    friend class ChunkReader;
    friend File& standardError();
    friend File& standardOutput();
    friend class PlatformLineEnds;
    explicit File(std::shared_ptr<StreamRecord> record) : record_(std::move(record)) {}
    struct Opening {};
    File(Opening, const platform::Place& place, std::string_view mode);

    // Gives up this holder; the last one closes the stream (and may raise).
    void release();

    std::shared_ptr<StreamRecord> record_;
};

// Successive chunks of a stream, read into one buffer that is reused.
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

private:
    friend class File;
    ChunkReader(const File& file, std::vector<std::uint8_t> owned, std::span<std::uint8_t> buffer);
    void fill();

    File file_;
    std::vector<std::uint8_t> owned_;  // empty when the buffer is lent
    std::span<std::uint8_t> buffer_;
    std::size_t request_;
    std::size_t chunk_ = 0;
    std::uint64_t delivered_ = 0;
    bool ended_ = false;  // the last chunk was known to be the last
};

// The failure of an open: "Cannot open file `name' in mode `mode'" and the error number's text.
ErrnoException openFailure(std::string_view name, std::string_view mode, int errorNumber);

// The process's standard error, created once and never closed.
File& standardError();

// While one lives, lines on standard output and standard error end as the
// platform's text lines do: LF on POSIX, CR LF on Windows. Otherwise they end
// in CR LF everywhere.
class PlatformLineEnds {
public:
    PlatformLineEnds();
    ~PlatformLineEnds();
    PlatformLineEnds(const PlatformLineEnds&) = delete;
    PlatformLineEnds& operator=(const PlatformLineEnds&) = delete;

private:
    bool errorTranslated_;
    bool outputTranslated_;
};
// The process's standard output, the same way; buffered, so flush() at the end.
File& standardOutput();

}  // namespace mm
