// The platform seam: the operating-system calls the layers above need, one
// interface for both systems. posix.cpp and win32.cpp implement it, and no
// layer above this folder includes an operating-system header (the digest
// asks the processor of its features itself, as it uses no layer). Paths come
// in as UTF-8; text from the system goes out as SystemText.
//
// One convention for every call that can fail: it returns the code of its
// failure, false when it succeeded, and gives its answer through its last
// parameters. The code is of one of two types, apart because each is told
// in texts of its own: a SystemCode (GetLastError's on Windows, errno on
// POSIX) for queries, searches and directories, told in the system's texts;
// an ErrorNumber (the C runtime's errno) for input files and streams, told
// in the fixed table's texts. Calls that cannot fail give their answer as
// their result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure/codes.h"
#include "failure/error_kind.h"

namespace mm::platform {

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

// One entry as a directory search reports it. A record without a name
// stands for no entry: the end of a listing, or a failure of the directory
// rather than of an entry in it.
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
    // asked (POSIX): size and times are unset until the open of the file, or
    // describeEntry, gives them.
    bool awaitingStatus = false;
    FileKind kind = FileKind::unknown;
    // The target's identity, where the search learnt it without extra cost
    // (POSIX) or the entry is a link to a directory (Windows).
    std::optional<FileId> id;
};

// A directory opened once (POSIX: a descriptor; Windows: its full path in
// the form the system does not rewrite), so that names in it reach that very
// directory and the very entry of that name: on POSIX whatever its path's
// text reads or comes to lead to ("lnk/.." is where the system takes it, the
// link's parent); on Windows with no trailing dot or blank dropped and no
// device for a name such as "aux" or "nul.txt".
using Directory = std::intptr_t;
inline constexpr Directory noDirectory = -1;

// Where a call reaches: `path` as messages name it, which the system opens
// where `in` is noDirectory; else the entry `name`, exactly as a search
// found it, within `in`.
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

// What the open of an input file learnt of it (POSIX: the status of the open
// descriptor; Windows: the information of its handle); `known` is false where
// that could not be had.
struct InputStatus {
    bool known = false;
    std::uint64_t size = 0;
    std::int64_t creationTime = 0;  // as in FindRecord
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::optional<FileId> id;  // the file's identity, where known
    // A failed open: the directory of the entry may be read but not
    // searched, so nothing in it can be opened (POSIX); the directory's own
    // failure then, for a message that names it.
    SystemCode directoryRefused;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The attribute bits of what a path names, links followed.
    virtual SystemCode fileAttributes(std::string_view path, std::uint32_t& attributes) = 0;
    // The same for the entry itself, a link not followed.
    virtual SystemCode entryAttributes(const Place& place, std::uint32_t& attributes) = 0;
    // The same, links followed, for a place whose name (a relative path) must
    // hold each component in exactly the letter case given: a system that
    // finds names in any case answers "nothing there" for another spelling.
    virtual SystemCode exactAttributes(const Place& place, std::uint32_t& attributes) = 0;
    // The size of the entry itself (a link not followed).
    virtual SystemCode entrySize(const Place& place, std::uint64_t& size) = 0;
    // Whether a failed query's code says that nothing is there by that name.
    virtual bool meansNothingThere(SystemCode error) const = 0;
    // What kind of trouble a failed call's code is.
    virtual ErrorKind kindOf(SystemCode error) const = 0;

    // The current directory into the buffer, answered as the reference
    // system's call answers: `length` is the text's when it and a terminator
    // fit, else the size needed, terminator included.
    virtual SystemCode currentDirectory(std::span<SystemUnit> buffer, std::uint32_t& length) = 0;

    // The system's description of its code (on POSIX the C library's text for
    // the number, its own description there); the code of the lookup's own
    // failure.
    virtual SystemCode systemMessageText(SystemCode code, SystemText& text) = 0;

    // Opens the search of a directory; its entries come from findNext.
    virtual SystemCode openSearch(const Place& directory, Search& search) = 0;
    // The next entry into `record`, which is nameless at the end of the
    // listing. Every record is complete but one awaiting its status:
    // attributes, size, times and name are those of the entry (a link's
    // target where it leads). A failed call leaves the record naming the
    // entry whose status could not be had, and the search has moved past it;
    // nameless, the listing broke off or its directory may not be searched.
    virtual SystemCode findNext(Search search, FindRecord& record) = 0;
    // For a record awaiting its status whose entry is not opened: asks it
    // now, so the record is as complete as any other; nameless when the entry
    // has gone by now. On a failure as findNext's.
    virtual SystemCode describeEntry(Search search, FindRecord& record) = 0;
    // The directory a search lists, for the places within it: its entries
    // and subdirectories open relative to it. noDirectory where the search's
    // own place had none (Windows: a path that is neither a drive's nor a
    // share's).
    virtual Directory listedDirectory(Search search) noexcept = 0;
    // The identity of the directory a search lists, for telling a cycle apart.
    virtual SystemCode listedIdentity(Search search, FileId& id) = 0;
    virtual void closeSearch(Search search) noexcept = 0;

    // Opens a directory for the places within it. Windows holds nothing
    // open (its own rule for ".." is the text's): it keeps the full path the
    // system resolves, in the form the system takes as it is.
    virtual SystemCode openDirectory(std::string_view path, Directory& directory) = 0;
    virtual void closeDirectory(Directory directory) noexcept = 0;

    // Input files, read as blocks. Only a regular file opens, so nothing can
    // make the tool wait: a directory is refused with EISDIR, anything else
    // with EPERM. A regular file that a lease holds is waited for (Linux).
    virtual ErrorNumber openInput(const Place& file, Input& input, InputStatus& status) = 0;
    // One block read of at most the buffer's size into it; `count` is what
    // it delivered, and 0 only at the end. POSIX: one read call; Windows: one
    // fread of the C runtime's stream.
    virtual ErrorNumber readInput(Input input, std::span<std::uint8_t> buffer, std::size_t& count) = 0;
    // The input is released whatever the answer.
    virtual ErrorNumber closeInput(Input input) = 0;

    // A C runtime stream to write, binary, into a regular file of its own: a
    // link at the name (ELOOP), anything but a regular file (POSIX: EPERM;
    // Windows: a folder, a hidden or system file, EACCES) or a file with
    // another link (EMLINK) is refused before anything is emptied. One that
    // a lease holds is waited for, as an input is (Linux). Its calls are
    // those of streams.h. `id` is the identity of the file opened, where known.
    // The file is marked as being written until the stream closes (a lock of
    // the system's that blocks no read or write), before it is emptied.
    virtual ErrorNumber openOutput(const Place& file, std::FILE*& stream, std::optional<FileId>& id) = 0;
    // Whether the file an input reads is marked as being written by a stream
    // openOutput gave (another process's, or another call's).
    virtual bool isBeingWritten(Input input) noexcept = 0;

    // The argument list: CommandLineToArgvW over GetCommandLineW, or argv.
    virtual SystemCode commandLine(int argc, char** argv, std::vector<SystemText>& arguments) = 0;
    // Readies the process before any file is opened: descriptors 0 to 2 open
    // (so no file takes their place; one closed at the start still fails
    // every use as a closed one does), writes to a closed pipe reported as
    // failures rather than ending the process, the descriptor limit raised.
    virtual void prepareProcess() = 0;
};

// The real platform of this build.
Platform& native();

// The platform in use: the real one unless a test installed another
// (platform/scoped_platform.h).
Platform& current();

}  // namespace mm::platform
