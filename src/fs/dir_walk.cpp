// The walk of a directory tree, over the platform's directory search.
#include "fs/dir_walk.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "fs/file.h"
#include "fs/pinned_directory.h"
#include "fs/system_message.h"
#include "fs/system_text.h"
#include "path/path.h"
#include "platform/platform.h"
#include "text/escape.h"
#include "text/utf.h"

namespace mm {
namespace {

static_assert(DirEntry::directoryAttribute == platform::attributeDirectory);

// From 1601-01-01 (FILETIME's epoch) to 0001-01-01 (the time stamp's), in 100 ns.
constexpr std::int64_t fileTimeToStampOffset = 504911232000000000;
// The first time whose stamp would pass the signed 64-bit range (September 29228).
constexpr std::int64_t firstUnfitFileTime = INT64_MAX - fileTimeToStampOffset + 1;

// Every time before 1601 fits; the platform carries one too early for its
// count as the minimum, which has no true stamp either.
TimeStamp toTimeStamp(std::int64_t fileTime) {
    if (fileTime >= firstUnfitFileTime || fileTime == INT64_MIN) {
        throw TimeException("The given FILETIME cannot be represented as a stdTime value.");
    }
    return fileTime + fileTimeToStampOffset;
}

// An open directory search, closed when the value goes.
class OpenSearch {
public:
    OpenSearch(platform::Platform& owner, platform::Search search) noexcept
        : owner_(&owner), search_(search) {}
    OpenSearch(OpenSearch&& other) noexcept
        : owner_(other.owner_), search_(std::exchange(other.search_, nullptr)) {}
    OpenSearch& operator=(OpenSearch&&) = delete;
    ~OpenSearch() {
        if (search_ != nullptr) owner_->findClose(search_);
    }
    platform::Search get() const noexcept { return search_; }

private:
    platform::Platform* owner_;
    platform::Search search_;
};

// One open level of the walk.
struct DirHandle {
    std::string path;
    OpenSearch search;
    std::optional<platform::FileId> id;  // learnt when a cycle must be ruled out
};

bool isDotName(platform::SystemTextView name) noexcept {
    return (name.size() == 1 && name[0] == '.') || (name.size() == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

struct DirIteratorImpl::Levels {
    bool followLinks;
    platform::Platform* platform;  // the one in use when the walk began, for all its calls
    std::vector<DirHandle> stack;
    platform::FindRecord record;  // one record serves every level
    std::string scratch;          // a found name converted to UTF-8, where it must be
    // What the last failure left behind, for skipFailure.
    enum class Failure { none, opening, listing, entry } failure = Failure::none;
    std::string failedPath;

    void fail(Failure kind, std::string path) {
        failure = kind;
        failedPath = std::move(path);
    }
    // Notes the failure, then raises the system's for it, naming that path.
    [[noreturn]] void raise(Failure kind, std::string path, platform::ErrorCode error) {
        fail(kind, std::move(path));
        throw fileFailure(failedPath, error);
    }

    // Opens a directory's search and positions on its first entry; false when
    // it holds none (it is then closed again). `id` is its identity if known.
    // `pinned`: the root's own directory, through which it is listed.
    bool open(DirEntry& current, std::string path, std::optional<platform::FileId> id,
              const PinnedDirectory* pinned = nullptr) {
        platform::ErrorCode error = 0;
        const platform::Search search = platform->findFirst(
            pinned != nullptr ? pinned->place(path, ".") : platform::Place(path), record, error);
        if (search == nullptr) {
            raise(Failure::opening, std::move(path), error);
        }
        // Owned before anything else can throw.
        OpenSearch owned(*platform, search);
        stack.push_back(DirHandle{std::move(path), std::move(owned), id});
        return positionInInnermost(current, false);
    }

    // Positions on the innermost directory's next entry, fetching one first or
    // taking the record as it stands; false when that directory is finished.
    bool positionInInnermost(DirEntry& current, bool fetch) {
        if (fetch && !fetchNext()) return false;
        while (isDotName(record.name)) {
            if (!fetchNext()) return false;
        }
        take(current);
        return true;
    }

    // One next-entry call; false (directory closed and popped) at its end.
    bool fetchNext() {
        DirHandle& innermost = stack.back();
        platform::ErrorCode error = 0;
        switch (platform->findNext(innermost.search.get(), record, error)) {
            case platform::FindNext::found:
                return true;
            case platform::FindNext::end:
                stack.pop_back();
                return false;
            case platform::FindNext::failed:
                break;
            case platform::FindNext::entryFailed: {
                // The entry's own status, or its target's, could not be had.
                // The search has moved past it, so a skip goes on with the next.
                raise(Failure::entry, appendPath(innermost.path, fromSystemTextLenient(record.name)), error);
            }
        }
        // A fault while reading, not the end of the listing: the directory's
        // remaining entries would go missing without a word.
        raise(Failure::listing, innermost.path, error);
    }

    // Fills `current` in place, so its name's storage serves entry after entry.
    void take(DirEntry& current) {
        current.name_.clear();
        try {
            const std::string_view found = systemTextAsUtf8(record.name, scratch);
            assignAppendedPath(current.name_, stack.back().path, found);
            // Bytes from a POSIX listing need not be UTF-8; a manifest line must be.
            if (!isValidUtf8(found))
                throw UTFException(escapeForMessage(current.name_) + ": file name is not valid UTF-8");
            current.attributes_ = record.attributes;
            current.awaitingStatus_ = record.statusFromOpen;
            if (record.statusFromOpen) {
                current.created_ = current.lastAccessed_ = current.lastModified_ = 0;
                current.size_ = 0;
                return;
            }
            current.created_ = toTimeStamp(record.creationTime);
            current.lastAccessed_ = toTimeStamp(record.lastAccessTime);
            current.lastModified_ = toTimeStamp(record.lastWriteTime);
            current.size_ = record.size;
        } catch (...) {
            // Noted only when it happens: the path costs a copy per entry otherwise.
            fail(Failure::entry, current.name_.empty()
                                     ? appendPath(stack.back().path, fromSystemTextLenient(record.name))
                                     : current.name_);
            throw;
        }
    }

    bool enters(const DirEntry& current) {
        if (!current.isDir()) return false;
        if ((current.attributes() & platform::attributeReparsePoint) == 0) return true;
        if (!followLinks) return false;
        // A link back to a directory the walk is inside would be walked forever.
        return !record.id || !leadsToOpenDirectory(*record.id);
    }

    bool leadsToOpenDirectory(const platform::FileId& target) {
        for (DirHandle& level : stack) {
            // Asked only now, so a tree without links costs no extra call.
            if (!level.id) level.id = platform->fileIdentity(level.path);
            if (level.id == target) return true;
        }
        return false;
    }
};

DirIteratorImpl::DirIteratorImpl(std::string_view root, SpanMode order, bool followLinks)
    : DirIteratorImpl(nullptr, root, order, followLinks) {}

DirIteratorImpl::DirIteratorImpl(const PinnedDirectory& root, std::string_view rootName, SpanMode order,
                                 bool followLinks)
    : DirIteratorImpl(&root, rootName, order, followLinks) {}

DirIteratorImpl::DirIteratorImpl(const PinnedDirectory* pinned, std::string_view root, SpanMode order,
                                 bool followLinks)
    : levels_(std::make_unique<Levels>(
          Levels{followLinks, &platform::current(), {}, {}, {}, Levels::Failure::none, {}})) {
    if (order != SpanMode::parentFirst) {
        throw Exception("a directory walk is only built for the parentFirst order");
    }
    levels_->open(current_, std::string(root), std::nullopt, pinned);
}

DirIteratorImpl::~DirIteratorImpl() = default;

bool DirIteratorImpl::atEnd() const noexcept { return levels_->stack.empty(); }

void DirIteratorImpl::advance() {
    levels_->failure = Levels::Failure::none;
    // The record still describes current: nothing was fetched since it was taken.
    if (levels_->enters(current_) && levels_->open(current_, current_.name(), levels_->record.id)) return;
    while (!levels_->stack.empty()) {
        if (levels_->positionInInnermost(current_, true)) return;
    }
}

void DirIteratorImpl::completeCurrent(const File& opened) {
    const platform::InputStatus* status = opened.inputStatus();
    if (!current_.awaitingStatus_ || status == nullptr || !status->known) return;
    current_.created_ = toTimeStamp(status->creationTime);
    current_.lastAccessed_ = toTimeStamp(status->lastAccessTime);
    current_.lastModified_ = toTimeStamp(status->lastWriteTime);
    current_.size_ = status->size;
    current_.awaitingStatus_ = false;
}

void DirIteratorImpl::openCurrent(File& input) {
    // A FIFO, socket or device is refused unopened: an open could release a
    // writer waiting on it, or make a device act.
    if (levels_->record.kind == platform::FileKind::special) throw openFailure(current_.name(), "rb", EPERM);
    platform::InputStatus status;
    platform::Platform& system = *levels_->platform;
    const platform::Input opened =
        system.openListedInput(levels_->stack.back().search.get(), levels_->record, current_.name(), status);
    if (opened == platform::noInput) {
        const int error = errno;
        // Nothing in that directory can be opened: it is the one at fault,
        // and a skip goes on after it.
        if (status.directoryRefused) {
            levels_->raise(Levels::Failure::listing, levels_->stack.back().path,
                           static_cast<platform::ErrorCode>(error));
        }
        // Whatever the name has become since it was listed, even nothing,
        // the open's own failure says so.
        throw openFailure(current_.name(), "rb", error);
    }
    input = File::adoptInput(system, opened, status, current_.name());
    completeCurrent(input);
}

bool DirIteratorImpl::describeCurrent() {
    if (!current_.awaitingStatus_) return true;
    Levels& levels = *levels_;
    platform::ErrorCode error = 0;
    switch (levels.platform->completeRecord(levels.stack.back().search.get(), levels.record, error)) {
        case platform::FindNext::found:
            break;
        case platform::FindNext::end:
            return false;
        case platform::FindNext::failed:
            // Its directory may not be searched: nothing in it can be asked.
            levels.raise(Levels::Failure::listing, levels.stack.back().path, error);
        case platform::FindNext::entryFailed:
            levels.raise(Levels::Failure::entry, current_.name(), error);
    }
    levels.record.statusFromOpen = false;
    levels.take(current_);
    return true;
}

bool DirIteratorImpl::failed() const noexcept { return levels_->failure != Levels::Failure::none; }

const std::string& DirIteratorImpl::failedPath() const noexcept { return levels_->failedPath; }

void DirIteratorImpl::skipFailure() {
    if (!failed()) throw Exception("no failure of the walk to skip");
    // A directory whose listing broke off is given up with what is left of it;
    // one that would not open was never pushed; an entry is fetched past.
    if (levels_->failure == Levels::Failure::listing) levels_->stack.pop_back();
    levels_->failure = Levels::Failure::none;
    while (!levels_->stack.empty()) {
        if (levels_->positionInInnermost(current_, true)) return;
    }
}

}  // namespace mm
