// The platform seam: every operating-system call the tool makes, one
// interface for both systems. posix.cpp and win32.cpp implement it; nothing
// above this folder includes an operating-system header. Paths come in as
// UTF-8; text from the system goes out as SystemText.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mm::platform {

// A system error code: GetLastError's on Windows, errno's on POSIX.
using ErrorCode = std::uint32_t;

// Text as the system speaks it: UTF-16 units on Windows, bytes on POSIX.
#ifdef _WIN32
using SystemUnit = char16_t;
#else
using SystemUnit = char;
#endif
using SystemText = std::basic_string<SystemUnit>;
using SystemTextView = std::basic_string_view<SystemUnit>;

// The attribute bits of a listed entry, as Windows defines them.
inline constexpr std::uint32_t attributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t attributeNormal = 0x80;         // FILE_ATTRIBUTE_NORMAL
inline constexpr std::uint32_t attributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// What identifies a directory on its volume, for telling a cycle apart.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// What a search or a status query learnt of an entry that is not a
// directory, links followed: a regular file, something that is not one (a
// FIFO, socket or device), or nothing yet (a broken link: its open tells).
enum class FileKind : std::uint8_t { unknown, regular, special };

// One entry as a directory search reports it.
struct FindRecord {
    std::uint32_t attributes = 0;
    // 100 ns since 1601-01-01 UTC, signed: POSIX times before 1601 are
    // negative. A FILETIME past the signed range is carried as the maximum.
    std::int64_t creationTime = 0;
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::uint64_t size = 0;
    SystemText name;  // the found name alone
    // The listing's own type field said a regular file, so no status was
    // asked (POSIX): size and times are unset, the open of the file gives them.
    bool statusFromOpen = false;
    FileKind kind = FileKind::unknown;
    // The target's identity, where the search learnt it without extra cost
    // (POSIX) or the entry is a link to a directory (Windows).
    std::optional<FileId> id;
};

// A directory opened once by its path (POSIX: a descriptor), so that names
// in it reach that very directory, whatever its path's text reads or comes
// to lead to: "lnk/.." is where the system takes it, the link's parent.
using Directory = std::intptr_t;
inline constexpr Directory noDirectory = -1;

// Where a call reaches: `path` as messages name it, which is also what
// Windows opens (its own rule for ".." is the text's); on POSIX, where `in`
// is open, the entry `name` within it.
struct Place {
    Place(std::string_view full) noexcept : path(full) {}    // NOLINT: every path is a place
    Place(const std::string& full) noexcept : path(full) {}  // NOLINT
    Place(const char* full) noexcept : path(full) {}         // NOLINT
    Place(std::string_view full, Directory within, std::string_view entry) noexcept
        : path(full), in(within), name(entry) {}
    std::string_view path;
    Directory in = noDirectory;
    std::string_view name;
};

// An open directory search, as the platform knows it.
using Search = void*;

// An open input file, as the platform knows it.
using Input = std::intptr_t;
inline constexpr Input noInput = -1;

// What the open of an input file learnt of it, where that costs nothing more
// (POSIX: the status of the open descriptor); `known` is false elsewhere.
struct InputStatus {
    bool known = false;
    std::uint64_t size = 0;
    std::int64_t creationTime = 0;  // as in FindRecord
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    // A failed open: the directory of the entry may be read but not
    // searched, so nothing in it can be opened (POSIX).
    bool directoryRefused = false;
};

// The buffer of a stream opened to write.
inline constexpr std::size_t writeBufferSize = 65536;

// What readInput is told when the status gave no size.
inline constexpr std::uint64_t unknownSize = UINT64_MAX;

// One block read of an input file, as the C runtime's block read gives it:
// short only at the end or on a failure (errno then set).
struct InputRead {
    std::size_t count = 0;
    bool end = false;  // no byte follows: a read found the end, or the status's size has come
    bool failed = false;
};

// entryFailed: the record names an entry whose status could not be had;
// failed: the listing broke off, or its directory may not be searched.
enum class FindNext { found, end, failed, entryFailed };

class Platform {
public:
    virtual ~Platform() = default;

    // The C runtime's text mode turns LF into CR LF by itself on the standard
    // streams (Windows). A stream openStream gives never translates.
    virtual bool translatesText() const = 0;

    // The attribute bits of what a path names, links followed; false with the
    // error code when the query fails.
    virtual bool fileAttributes(std::string_view path, std::uint32_t& attributes, ErrorCode& error) = 0;
    // The same for the entry itself, a link not followed.
    virtual bool entryAttributes(const Place& place, std::uint32_t& attributes, ErrorCode& error) = 0;
    // Whether a failed query's code says that nothing is there by that name.
    virtual bool meansNothingThere(ErrorCode error) const = 0;

    // The current directory into the buffer, answered as GetCurrentDirectoryW
    // answers: the length written (the text and its terminator fit), or the
    // size needed, terminator included, or 0 with the error code.
    virtual std::uint32_t currentDirectory(std::span<SystemUnit> buffer, ErrorCode& error) = 0;

    // The system's description of an error code; false with the lookup's own
    // error code when there is none.
    virtual bool systemMessageText(ErrorCode code, SystemText& text, ErrorCode& error) = 0;

    // The C library's text for an error number, where the platform takes
    // it from there (POSIX); empty where it has none of its own (Windows).
    virtual std::string errorNumberText(int errorNumber) = 0;

    // Opens the search of a directory and gives its first record; null and
    // the error code on failure. Every record is complete: attributes, size,
    // times and name are those of the entry (a link's target where it leads).
    // POSIX gives "." first without reading, so that every entry that can
    // fail comes through findNext.
    virtual Search findFirst(const Place& directory, FindRecord& record, ErrorCode& error) = 0;
    virtual FindNext findNext(Search search, FindRecord& record, ErrorCode& error) = 0;
    // For an entry that will not be opened: the status a record left to the
    // open (statusFromOpen) is asked now, so the record is as complete as any
    // other. found; end when the entry is gone by now; entryFailed with the
    // error code.
    virtual FindNext completeRecord(Search search, FindRecord& record, ErrorCode& error) = 0;
    virtual void findClose(Search search) noexcept = 0;
    // Opens a directory for the places within it; false with the error
    // code. Windows holds nothing open: its places are their paths.
    virtual bool openDirectory(std::string_view path, Directory& directory, ErrorCode& error) = 0;
    virtual void closeDirectory(Directory directory) noexcept = 0;
    // The identity of the directory a path leads to, links followed.
    virtual std::optional<FileId> fileIdentity(std::string_view path) = 0;

    // Input files, read as blocks. Only a regular file opens, so nothing can
    // make the tool wait: a directory is refused with EISDIR, anything else
    // with EPERM. A failed open gives noInput and leaves errno set. A
    // regular file that a lease holds is waited for (Linux).
    virtual Input openInput(const Place& file, InputStatus& status) = 0;
    // The same for the entry a search just gave in `record`, named `name` in
    // full: POSIX opens the found name relative to the search's directory,
    // which spares the system a lookup of every directory above it.
    virtual Input openListedInput(Search search, const FindRecord& record, std::string_view name,
                                  InputStatus& status) = 0;
    // Fills the buffer unless the end comes first. `expected`: the bytes
    // still to come by the open's status (so a read that brings them needs
    // no further read to find the end), or unknownSize.
    virtual InputRead readInput(Input input, void* buffer, std::size_t size, std::uint64_t expected) = 0;
    // 0, or -1 with errno; the input is released either way.
    virtual int closeInput(Input input) = 0;

    // The C runtime's buffered streams for writing. A failed open leaves
    // errno set. Mode "w" writes only into a regular file of its own: a link
    // at the name (ELOOP), anything but a regular file (POSIX: EPERM; Windows:
    // a folder, a hidden or system file, EACCES) or a file with another link
    // (EMLINK) is refused before anything is emptied.
    virtual std::FILE* openStream(const Place& file, std::string_view mode) = 0;
    // Lends a stream just opened the buffer it writes through, until it is
    // closed: the C library may keep a smaller one of its own when setvbuf is
    // given no buffer.
    virtual void bufferStream(std::FILE* stream, std::span<char> buffer) = 0;
    virtual bool streamError(std::FILE* stream) = 0;
    virtual std::size_t writeBlock(std::FILE* stream, const void* bytes, std::size_t size) = 0;
    virtual void writeChar(std::FILE* stream, char c) = 0;
    virtual void flushStream(std::FILE* stream) = 0;
    virtual int closeStream(std::FILE* stream) = 0;
    virtual void lockStream(std::FILE* stream) = 0;
    virtual void unlockStream(std::FILE* stream) noexcept = 0;
    virtual std::FILE* standardErrorStream() = 0;
    virtual std::FILE* standardOutputStream() = 0;

    // The argument list as UTF-8: CommandLineToArgvW over GetCommandLineW, or argv.
    virtual std::vector<std::string> commandLine(int argc, char** argv) = 0;
    // Readies the process before any file is opened: descriptors 0 to 2 open
    // (so no file takes their place), writes to a closed pipe reported as
    // failures rather than ending the process, the descriptor limit raised.
    virtual void prepareProcess() = 0;
};

// The real platform of this build.
Platform& native();

// The platform in use: the real one unless a test installed another
// (platform/scoped_platform.h).
Platform& current();

}  // namespace mm::platform
