// The walk of a directory tree, over the platform's directory search.
#include "fs/dir_walk.h"

#include "fs/failures.h"
#include "fs/path.h"
#include "fs/utf.h"

namespace mm {
namespace {

// From 1601-01-01 (FILETIME's epoch) to 0001-01-01 (the time stamp's), in 100 ns.
constexpr std::uint64_t fileTimeToStampOffset = 504911232000000000;
// The first FILETIME whose time stamp would pass the signed 64-bit range.
constexpr std::uint64_t firstUnfitFileTime = 0x78FE31E8DD890000;

TimeStamp toTimeStamp(std::uint64_t fileTime) {
    if (fileTime >= firstUnfitFileTime) {
        throw TimeException("The given FILETIME cannot be represented as a stdTime value.");
    }
    return static_cast<TimeStamp>(fileTime + fileTimeToStampOffset);
}

}  // namespace

DirIteratorImpl::DirIteratorImpl(std::string_view root, SpanMode order, bool followLinks)
    : order_(order), followLinks_(followLinks), platform_(&platform::current()) {
    if (order_ != SpanMode::parentFirst) {
        throw Exception("a directory walk is only built for the parentFirst order");
    }
    open(std::string(root), std::nullopt);
}

void DirIteratorImpl::advance() {
    // The record still describes current: nothing was fetched since it was taken.
    if (entersCurrent() && open(current_.name(), record_.id)) return;
    while (!stack_.empty()) {
        if (positionInInnermost(true)) return;
    }
}

bool DirIteratorImpl::open(std::string path, std::optional<platform::FileId> id) {
    const std::string pattern = appendPath(path, "*.*");
    platform::ErrorCode error = 0;
    const platform::SearchHandle search = platform_->findFirst(path, pattern, record_, error);
    if (search == nullptr) throw FileException(path, error);
    // Owned before anything else can throw.
    SearchHandle owned(*platform_, search);
    stack_.push_back(DirHandle{std::move(path), std::move(owned), id});
    return positionInInnermost(false);
}

bool DirIteratorImpl::positionInInnermost(bool fetch) {
    if (fetch && !fetchNext()) return false;
    while (atDotName()) {
        if (!fetchNext()) return false;
    }
    takeCurrent();
    return true;
}

bool DirIteratorImpl::fetchNext() {
    DirHandle& innermost = stack_.back();
    platform::ErrorCode error = 0;
    switch (platform_->findNext(innermost.search.get(), record_, error)) {
        case platform::FindNext::found:
            return true;
        case platform::FindNext::end:
            stack_.pop_back();
            return false;
        case platform::FindNext::failed:
            break;
    }
    // A fault while reading, not the end of the listing: the directory's
    // remaining entries would go missing without a word.
    throw FileException(innermost.path, error);
}

bool DirIteratorImpl::atDotName() const noexcept {
    if (!record_.wideName) return record_.bytes == "." || record_.bytes == "..";
    const auto& w = record_.wide;
    return w[0] == u'.' && (w[1] == 0 || (w[1] == u'.' && w[2] == 0));
}

void DirIteratorImpl::takeCurrent() {
    const std::string& directory = stack_.back().path;
    std::string name;
    if (record_.wideName) {
        record_.wide.back() = 0;
        name = appendPath(directory, utf16ToUtf8Strict(std::u16string_view(record_.wide.data())));
    } else {
        name = appendPath(directory, record_.bytes);
        if (!isValidUtf8(record_.bytes)) {
            throw UTFException(escapeForMessage(name) + ": file name is not valid UTF-8");
        }
    }
    const TimeStamp created = toTimeStamp(record_.creationTime);
    const TimeStamp lastAccessed = toTimeStamp(record_.lastAccessTime);
    const TimeStamp lastModified = toTimeStamp(record_.lastWriteTime);
    current_ =
        DirEntry(std::move(name), created, lastAccessed, lastModified, record_.size, record_.attributes);
}

bool DirIteratorImpl::entersCurrent() {
    if (!current_.isDir()) return false;
    if ((current_.attributes() & platform::attributeReparsePoint) == 0) return true;
    if (!followLinks_) return false;
    // A link back to a directory the walk is inside would be walked forever.
    return !record_.id || !leadsToOpenDirectory(*record_.id);
}

bool DirIteratorImpl::leadsToOpenDirectory(const platform::FileId& target) {
    for (DirHandle& level : stack_) {
        // Asked only now, so a tree without links costs no extra call.
        if (!level.id) level.id = platform_->fileIdentity(level.path);
        if (level.id == target) return true;
    }
    return false;
}

}  // namespace mm
