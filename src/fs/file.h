// A handle of an open byte stream over a named file: mode "rb" opens an
// input file, read by chunks (chunk_reader.h); mode "w" a stream to write,
// line by line. Copies share the stream; close reports its failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "failure/failure.h"
#include "fs/line_format.h"
#include "platform/platform.h"

namespace mm {

class ChunkReader;
class PinnedDirectory;
class SpareInputRecord;
struct StreamRecord;

// The last holder's release closes the stream (a close failure there is
// swallowed: call close() to see it).
class File {
public:
    File() = default;  // detached
    // Raises ErrnoException when the open fails.
    File(std::string_view name, std::string_view mode);
    // The entry `entry` of a pinned directory, which messages name by `name`.
    File(const PinnedDirectory& in, std::string_view name, std::string_view entry, std::string_view mode);
    File(const File& other) noexcept;
    File(File&& other) noexcept = default;
    File& operator=(const File& other);
    File& operator=(File&& other) noexcept;
    ~File();

    bool isOpen() const noexcept;
    const std::string& name() const noexcept;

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
    // The same ended by `ending` in place of the newline (a NUL, say); an LF
    // in it is written as every LF is.
    void writeFormatted(std::string_view format, std::span<const FormatValue> values,
                        std::string_view ending = "\n");
    // The pieces as they are, one after another under the stream's lock,
    // no LF translated: for a line whose format ends it itself.
    void writeBytes(std::initializer_list<std::string_view> pieces);

    // Hands what the stream holds to the system; raises ErrnoException when
    // that or an earlier buffered write failed.
    void flush();

private:
    friend class ChunkReader;
    friend class DirIteratorImpl;
    friend File& standardError();
    friend File& standardOutput();
    friend class PlatformLineEnds;
    explicit File(std::shared_ptr<StreamRecord> record) noexcept;
    struct Opening {};
    File(Opening, const platform::Place& place, std::string_view mode);
    // Takes over an input file the walk opened relative to its directory,
    // in the walk's spare record; `name` names it in messages.
    static File adoptInput(SpareInputRecord& spare, platform::Platform& system, platform::Input input,
                           const platform::InputStatus& status, std::string_view name);

    // Gives up this holder; the last one closes the stream (and may raise).
    void release();
    // Writes a line's pieces under the stream's lock.
    void writePieces(std::initializer_list<std::string_view> pieces);

    std::shared_ptr<StreamRecord> record_;
};

// The failure of an open: "Cannot open file `name' in mode `mode'" and the error number's text.
ErrnoException openFailure(std::string_view name, std::string_view mode, ErrorNumber errorNumber);

}  // namespace mm
