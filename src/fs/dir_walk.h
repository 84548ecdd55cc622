// The walk of a directory tree: every entry below a root, depth first, each
// directory's entry before its contents, in the order the platform lists them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mm {

// Raises UTFException (name refused), naming `fullName`, unless the found
// name `name` is UTF-8: bytes from a POSIX listing need not be; a manifest
// line must be.
void requireUtf8Name(std::string_view name, std::string_view fullName);

class File;
class PinnedDirectory;

// 100 ns intervals since 0001-01-01 00:00:00 UTC.
using TimeStamp = std::int64_t;

class DirEntry {
public:
    // The attribute bit of a directory (a link to one included).
    static constexpr std::uint32_t directoryAttribute = 0x10;

    const std::string& name() const noexcept { return name_; }
    // The entry's own name as the search found it: the end of name().
    std::string_view foundName() const noexcept {
        return std::string_view(name_).substr(name_.size() - foundLength_);
    }
    bool isDir() const noexcept { return (attributes_ & directoryAttribute) != 0; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint32_t attributes() const noexcept { return attributes_; }
    TimeStamp created() const noexcept { return created_; }
    TimeStamp lastAccessed() const noexcept { return lastAccessed_; }
    TimeStamp lastModified() const noexcept { return lastModified_; }
    // True until the file's open, or describeCurrent, gives size and times.
    bool awaitingStatus() const noexcept { return awaitingStatus_; }

private:
    friend class DirIteratorImpl;
    std::string name_;
    TimeStamp created_ = 0;
    TimeStamp lastAccessed_ = 0;
    TimeStamp lastModified_ = 0;
    std::uint64_t size_ = 0;
    std::size_t foundLength_ = 0;
    std::uint32_t attributes_ = 0;
    bool awaitingStatus_ = false;
};

enum class SpanMode { shallow = 0, childFirst = 1, parentFirst = 2 };

class DirIteratorImpl {
public:
    // Opens the root's search and positions on its first entry. Only the
    // parentFirst order is built.
    DirIteratorImpl(std::string_view root, SpanMode order, bool followLinks);
    // The same for a pinned directory, whose entries are named below `rootName`.
    DirIteratorImpl(const PinnedDirectory& root, std::string_view rootName, SpanMode order, bool followLinks);
    // The same, placed before the first entry: only the root's search is
    // opened, and the first advance() fetches the first entry, so a failure
    // there can be skipped like any later one.
    struct BeforeFirst {};
    DirIteratorImpl(const PinnedDirectory& root, std::string_view rootName, SpanMode order, bool followLinks,
                    BeforeFirst);
    DirIteratorImpl(const DirIteratorImpl&) = delete;
    DirIteratorImpl& operator=(const DirIteratorImpl&) = delete;
    ~DirIteratorImpl();  // closes every search still open

    bool atEnd() const noexcept;
    DirEntry current() const { return current_; }
    // The same entry without a copy, valid until the next advance.
    const DirEntry& currentEntry() const noexcept { return current_; }
    void advance();

    // Opens the current entry into `input` as File(name, "rb") does,
    // relative to the directory it was listed in where the system can. An
    // entry awaiting its status is described by the open (TimeException as
    // the listing would have raised it). An entry known to be a FIFO, socket
    // or device is refused without an open.
    void openCurrent(File& input);
    // For an entry awaiting its status that is not to be opened: describes
    // it from its status, asked now, so the entry is checked as every other
    // is (FileException naming it, TimeException). False when it is gone by now.
    bool describeCurrent();

    // After advance() failed: the full path of what could not be read (a
    // directory that would not open or list, or an entry that could not be
    // taken), and then the walk moved on past it to the next entry it can
    // reach. The skip may fail in turn; call these again then.
    bool failed() const noexcept;
    const std::string& failedPath() const noexcept;
    void skipFailure();

private:
    DirIteratorImpl(const PinnedDirectory* pinned, std::string_view root, SpanMode order, bool followLinks,
                    bool positioned);

    struct WalkState;  // the open directories, innermost last, and what the walk reuses
    DirEntry current_;
    std::unique_ptr<WalkState> state_;
};

}  // namespace mm
