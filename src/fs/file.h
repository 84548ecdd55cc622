// A handle of an open byte stream over a named file: mode "rb" opens an
// input file, read by chunks (chunk_reader.h); mode "w" a stream to write,
// line by line. Copies share the stream; close reports its failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "failure/failure.h"
#include "fs/line_format.h"

namespace mm {

class PinnedDirectory;
class StreamRecord;
struct FileRecords;

// What identifies a file on its volume.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the open of a file learnt of it, where the system told it: its
// identity and, for an input, its size and times (100 ns since 1601; POSIX:
// `changed` is the status change time, Windows: the creation time).
struct OpenedFile {
    std::optional<FileIdentity> identity;
    bool described = false;  // size and times known
    std::uint64_t size = 0;
    std::int64_t changed = 0;
    std::int64_t lastWritten = 0;
};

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
    File(File&& other) noexcept;
    File& operator=(const File& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool isOpen() const noexcept;
    const std::string& name() const noexcept;
    // What its open learnt; nothing for a detached value or a standard stream.
    OpenedFile opened() const noexcept;
    // For an input: whether its file is being written, as a File opened with
    // mode "w" marks it until it closes (in any process).
    bool isBeingWritten() const noexcept;

    // Closes the stream for every copy; raises ErrnoException when the C
    // runtime's close fails. Does nothing on a detached value.
    void close();
    // Gives up this copy; the last one closes the stream as close() does
    // (and may raise as it does).
    void release();

    // One block read into `buffer`: the bytes it delivered, 0 only at the
    // end. Raises ErrnoException " (text)" when the read fails (a stream to
    // write or a closed one refuses it).
    std::size_t read(std::span<std::uint8_t> buffer);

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
    friend struct FileRecords;
    // Holds `record`.
    explicit File(StreamRecord* record) noexcept;
    void writePieces(std::initializer_list<std::string_view> pieces);
    // A read's or a write's failure: the error number's text alone, which
    // the caller names the file in; the path it concerns, this file's.
    ErrnoException streamFailure(ErrorNumber error) const;

    StreamRecord* record_ = nullptr;
};

// The failure of an open: "Cannot open file `name' in mode `mode'" and the error number's text.
ErrnoException openFailure(std::string_view name, std::string_view mode, ErrorNumber errorNumber);

}  // namespace mm
