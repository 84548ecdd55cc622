// The walk of a directory tree: every entry below a root, depth first, each
// directory's entry before its contents, in the order the platform lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/platform.h"

namespace mm {

// 100 ns intervals since 0001-01-01 00:00:00 UTC.
using TimeStamp = std::int64_t;

class DirEntry {
public:
    DirEntry() = default;
    DirEntry(std::string name, TimeStamp created, TimeStamp lastAccessed, TimeStamp lastModified,
             std::uint64_t size, std::uint32_t attributes)
        : name_(std::move(name)),
          created_(created),
          lastAccessed_(lastAccessed),
          lastModified_(lastModified),
          size_(size),
          attributes_(attributes) {}

    const std::string& name() const noexcept { return name_; }
    bool isDir() const noexcept { return (attributes_ & platform::attributeDirectory) != 0; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint32_t attributes() const noexcept { return attributes_; }
    TimeStamp created() const noexcept { return created_; }
    TimeStamp lastAccessed() const noexcept { return lastAccessed_; }
    TimeStamp lastModified() const noexcept { return lastModified_; }

private:
    std::string name_;
    TimeStamp created_ = 0;
    TimeStamp lastAccessed_ = 0;
    TimeStamp lastModified_ = 0;
    std::uint64_t size_ = 0;
    std::uint32_t attributes_ = 0;
};

enum class SpanMode { shallow = 0, childFirst = 1, parentFirst = 2 };

// An open directory search, closed when the handle goes.
class SearchHandle {
public:
    SearchHandle(platform::Platform& owner, platform::SearchHandle search) noexcept
        : owner_(&owner), search_(search) {}
    SearchHandle(SearchHandle&& other) noexcept
        : owner_(other.owner_), search_(std::exchange(other.search_, nullptr)) {}
    SearchHandle& operator=(SearchHandle&&) = delete;
    ~SearchHandle() {
        if (search_ != nullptr) owner_->findClose(search_);
    }
    platform::SearchHandle get() const noexcept { return search_; }

private:
    platform::Platform* owner_;
    platform::SearchHandle search_;
};

// One open level of the walk.
struct DirHandle {
    std::string path;
    SearchHandle search;
    std::optional<platform::FileId> id;  // learnt when a cycle must be ruled out
};

class DirIteratorImpl {
public:
    // Opens the root's search and positions on its first entry.
    DirIteratorImpl(std::string_view root, SpanMode order, bool followLinks);
    DirIteratorImpl(const DirIteratorImpl&) = delete;
    DirIteratorImpl& operator=(const DirIteratorImpl&) = delete;
    ~DirIteratorImpl() = default;  // the stack's handles close their searches

    bool atEnd() const noexcept { return stack_.empty(); }
    DirEntry current() const { return current_; }
    // The same entry without a copy, valid until the next advance.
    const DirEntry& currentEntry() const noexcept { return current_; }
    void advance();

private:
    // Opens a directory's search and positions on its first entry; false when
    // it holds none (it is then closed again). `id` is its identity if known.
    bool open(std::string path, std::optional<platform::FileId> id);
    // Positions on the innermost directory's next entry, fetching one first or
    // taking the record as it stands; false when that directory is finished.
    bool positionInInnermost(bool fetch);
    // One next-entry call; false (directory closed and popped) at its end.
    bool fetchNext();
    bool atDotName() const noexcept;
    void takeCurrent();
    bool entersCurrent();
    bool leadsToOpenDirectory(const platform::FileId& target);

    SpanMode order_;
    bool followLinks_;
    platform::Platform* platform_;  // the one in use when the walk began, for all its calls
    DirEntry current_;
    std::vector<DirHandle> stack_;
    platform::FindRecord record_;
};

}  // namespace mm
