// The walk of a directory tree, over the platform's directory search.
#include "fs/dir_walk.h"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "fs/file.h"
#include "fs/file_failure.h"
#include "fs/pinned_directory.h"
#include "fs/file_records.h"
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

// Out of line: three stamps an entry, and the refusal is rare.
[[noreturn]] [[gnu::noinline, gnu::cold]] void refuseTime() {
    throw TimeException("The given FILETIME cannot be represented as a stdTime value.");
}

// Every time before 1601 fits; the platform carries one too early for its
// count as the minimum, which has no true stamp either.
TimeStamp toTimeStamp(std::int64_t fileTime) {
    if (fileTime >= firstUnfitFileTime || fileTime == INT64_MIN) refuseTime();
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
        if (search_ != nullptr) owner_->closeSearch(search_);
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

void requireUtf8Name(std::string_view name, std::string_view fullName) {
    if (!isValidUtf8(name))
        throw UTFException(escapeForMessage(fullName) + ": file name is not valid UTF-8",
                           ErrorKind::nameRefused, std::string(fullName));
}

struct DirIteratorImpl::WalkState {
    bool followLinks;
    platform::Platform* platform;  // the one in use when the walk began, for all its calls
    std::vector<DirHandle> stack;
    platform::FindRecord record;  // one record serves every level
    std::string scratch;          // a found name converted to UTF-8, where it must be
    InputRecords inputs;          // serve input file after input file
    bool beforeFirst = false;     // the root is open, its first entry not yet fetched
    // What the last failure left behind, for skipFailure.
    enum class Failure { none, opening, listing, entry } failure = Failure::none;
    std::string failedPath;

    // Released in reverse order of opening, innermost first: a vector
    // destroys its elements from the front.
    ~WalkState() {
        while (!stack.empty()) stack.pop_back();
    }

    void fail(Failure kind, std::string path) {
        failure = kind;
        failedPath = std::move(path);
    }
    // Notes the failure, then raises the system's for it, naming that path.
    [[noreturn]] void raise(Failure kind, std::string path, SystemCode error) {
        fail(kind, std::move(path));
        throw fileFailure(failedPath, error);
    }

    // The current entry as a place the system reaches through the directory
    // it was listed in.
    platform::Place placeOf(const DirEntry& current) const noexcept {
        return platform::Place(current.name(), platform->listedDirectory(stack.back().search.get()),
                               current.foundName());
    }

    // Opens a directory's search and positions on its first entry; false when
    // it holds none (it is then closed again). `id` is its identity if known.
    bool open(DirEntry& current, const platform::Place& place, std::optional<platform::FileId> id) {
        openSearch(place, id);
        return positionInInnermost(current);
    }

    // Opens a directory's search, its entries still to fetch.
    void openSearch(const platform::Place& place, std::optional<platform::FileId> id) {
        platform::Search search = nullptr;
        if (const SystemCode error = platform->openSearch(place, search)) {
            raise(Failure::opening, std::string(place.path), error);
        }
        // Owned before anything else can throw.
        OpenSearch owned(*platform, search);
        stack.push_back(DirHandle{std::string(place.path), std::move(owned), id});
    }

    // Positions on the innermost directory's next entry; false when that
    // directory is finished.
    bool positionInInnermost(DirEntry& current) {
        do {
            if (!fetchNext()) return false;
        } while (isDotName(record.name));
        take(current);
        return true;
    }

    // One next-entry call; false (directory closed and popped) at its end.
    bool fetchNext() {
        DirHandle& innermost = stack.back();
        const SystemCode error = platform->findNext(innermost.search.get(), record);
        if (!error) {
            if (!record.name.empty()) return true;
            stack.pop_back();
            return false;
        }
        // The entry's own status, or its target's, could not be had. The
        // search has moved past it, so a skip goes on with the next.
        if (!record.name.empty()) {
            raise(Failure::entry, appendPath(innermost.path, fromSystemTextLenient(record.name)), error);
        }
        // A fault while reading, not the end of the listing: the directory's
        // remaining entries would go missing without a word.
        raise(Failure::listing, innermost.path, error);
    }

    // Fills `current` in place, so its name's storage serves entry after entry.
    // A file whose times do not fit is left awaiting its status when
    // `timesLater`: its open, which may fail first, or describeCurrent tells.
    void take(DirEntry& current, bool timesLater = true) {
        current.name_.clear();
        current.foundLength_ = 0;
        try {
            const std::string_view found = systemTextAsUtf8(record.name, scratch);
            // One name, whatever it holds: one that starts with a separator
            // (Wine passes a Unix name through) still lies in its folder.
            assignAppendedPath(current.name_, stack.back().path, "");
            current.name_.append(found);
            current.foundLength_ = found.size();
            requireUtf8Name(found, current.name_);
            current.attributes_ = record.attributes;
            current.awaitingStatus_ = record.awaitingStatus;
            if (record.awaitingStatus) {
                current.created_ = current.lastAccessed_ = current.lastModified_ = 0;
                current.size_ = 0;
                return;
            }
            try {
                current.created_ = toTimeStamp(record.creationTime);
                current.lastAccessed_ = toTimeStamp(record.lastAccessTime);
                current.lastModified_ = toTimeStamp(record.lastWriteTime);
            } catch (const TimeException&) {
                if (!timesLater || current.isDir()) throw;
                current.created_ = current.lastAccessed_ = current.lastModified_ = 0;
                current.size_ = 0;
                current.awaitingStatus_ = true;
                return;
            }
            current.size_ = record.size;
        } catch (...) {
            // Noted only when it happens: the path costs a copy per entry otherwise.
            fail(Failure::entry, current.name_.empty()
                                     ? appendPath(stack.back().path, fromSystemTextLenient(record.name))
                                     : current.name_);
            throw;
        }
    }

    // Describes an entry awaiting its status from what its open learnt.
    void describeFrom(DirEntry& current, const platform::InputStatus& status) {
        if (!current.awaitingStatus_ || !status.known) return;
        current.created_ = toTimeStamp(status.creationTime);
        current.lastAccessed_ = toTimeStamp(status.lastAccessTime);
        current.lastModified_ = toTimeStamp(status.lastWriteTime);
        current.size_ = status.size;
        current.awaitingStatus_ = false;
    }

    bool enters(const DirEntry& current) {
        if (!current.isDir()) return false;
        // A separator in a found name (Wine passes a Unix name through):
        // the name would reach another directory than the one found.
        if (nativePathStyle == PathStyle::windows &&
            current.foundName().find_first_of("\\/") != std::string_view::npos)
            return false;
        if ((current.attributes() & platform::attributeReparsePoint) == 0) return true;
        if (!followLinks) return false;
        // A link back to a directory the walk is inside would be walked forever.
        return !record.id || !leadsToOpenDirectory(*record.id);
    }

    bool leadsToOpenDirectory(const platform::FileId& target) {
        for (DirHandle& level : stack) {
            // Asked only now, so a tree without links costs no extra call;
            // one that cannot be asked is asked again next time.
            if (!level.id) {
                platform::FileId id;
                if (!platform->listedIdentity(level.search.get(), id)) level.id = id;
            }
            if (level.id == target) return true;
        }
        return false;
    }
};

DirIteratorImpl::DirIteratorImpl(std::string_view root, SpanMode order, bool followLinks)
    : DirIteratorImpl(nullptr, root, order, followLinks, true) {}

DirIteratorImpl::DirIteratorImpl(const PinnedDirectory& root, std::string_view rootName, SpanMode order,
                                 bool followLinks)
    : DirIteratorImpl(&root, rootName, order, followLinks, true) {}

DirIteratorImpl::DirIteratorImpl(const PinnedDirectory& root, std::string_view rootName, SpanMode order,
                                 bool followLinks, BeforeFirst)
    : DirIteratorImpl(&root, rootName, order, followLinks, false) {}

DirIteratorImpl::DirIteratorImpl(const PinnedDirectory* pinned, std::string_view root, SpanMode order,
                                 bool followLinks, bool positioned)
    : state_(std::make_unique<WalkState>()) {
    state_->followLinks = followLinks;
    state_->platform = &platform::current();
    if (order != SpanMode::parentFirst) {
        throw Exception("a directory walk is only built for the parentFirst order");
    }
    // The root is listed through its pinned directory.
    const platform::Place place = pinned != nullptr ? pinned->place(root, ".") : platform::Place(root);
    if (positioned) {
        state_->open(current_, place, std::nullopt);
    } else {
        state_->openSearch(place, std::nullopt);
        state_->beforeFirst = true;
    }
}

DirIteratorImpl::~DirIteratorImpl() = default;

bool DirIteratorImpl::atEnd() const noexcept { return state_->stack.empty(); }

void DirIteratorImpl::advance() {
    WalkState& state = *state_;
    state.failure = WalkState::Failure::none;
    // The record still describes current: nothing was fetched since it was taken.
    if (!std::exchange(state.beforeFirst, false) && state.enters(current_) &&
        state.open(current_, state.placeOf(current_), state.record.id))
        return;
    while (!state.stack.empty()) {
        if (state.positionInInnermost(current_)) return;
    }
}

void DirIteratorImpl::openCurrent(File& input) {
    WalkState& state = *state_;
    // A FIFO, socket or device is refused unopened: an open could release a
    // writer waiting on it, or make a device act.
    if (state.record.kind == platform::FileKind::special)
        throw openFailure(current_.name(), "rb", ErrorNumber{EPERM});
    platform::InputStatus status;
    platform::Input opened = platform::noInput;
    if (const ErrorNumber error = state.platform->openInput(state.placeOf(current_), opened, status)) {
        // Nothing in that directory can be opened: it is the one at fault,
        // and a skip goes on after it.
        if (status.directoryRefused)
            state.raise(WalkState::Failure::listing, state.stack.back().path, status.directoryRefused);
        // Whatever the name has become since it was listed, even nothing,
        // the open's own failure says so.
        throw openFailure(current_.name(), "rb", error);
    }
    input = adoptInput(state.inputs, *state.platform, opened, status, current_.name());
    // The listing's times, which do not fit, fail the file once it opened.
    if (current_.awaitingStatus_ && !state.record.awaitingStatus) {
        input = File();
        state.take(current_, false);
    }
    state.describeFrom(current_, status);
}

bool DirIteratorImpl::describeCurrent() {
    if (!current_.awaitingStatus_) return true;
    WalkState& state = *state_;
    const SystemCode error = state.platform->describeEntry(state.stack.back().search.get(), state.record);
    const bool named = !state.record.name.empty();
    if (error) {
        // Nameless: its directory may not be searched, so nothing in it can be asked.
        if (!named) state.raise(WalkState::Failure::listing, state.stack.back().path, error);
        state.raise(WalkState::Failure::entry, current_.name(), error);
    }
    if (!named) return false;
    state.record.awaitingStatus = false;
    state.take(current_, false);
    return true;
}

bool DirIteratorImpl::failed() const noexcept { return state_->failure != WalkState::Failure::none; }

const std::string& DirIteratorImpl::failedPath() const noexcept { return state_->failedPath; }

void DirIteratorImpl::skipFailure() {
    if (!failed()) throw Exception("no failure of the walk to skip");
    // A directory whose listing broke off is given up with what is left of it;
    // one that would not open was never pushed; an entry is fetched past.
    WalkState& state = *state_;
    if (state.failure == WalkState::Failure::listing) state.stack.pop_back();
    state.failure = WalkState::Failure::none;
    while (!state.stack.empty()) {
        if (state.positionInInnermost(current_)) return;
    }
}

}  // namespace mm
