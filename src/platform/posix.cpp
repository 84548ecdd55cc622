// The platform seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace mm::platform {
namespace {

// On POSIX the system's code of a failed call is its errno; files and
// streams give the same number as the C runtime's.
SystemCode systemCodeNow() { return SystemCode{static_cast<std::uint32_t>(errno)}; }
ErrorNumber errorNumberNow() { return ErrorNumber{errno}; }

constexpr std::size_t maxCurrentDirectory = std::size_t{1} << 20;

// 100 ns units since 1601 from a POSIX time, signed, so a time before 1601
// is carried as it is. One past what the count holds is carried as the
// nearest end, which the walk refuses.
std::int64_t fileTime(const struct timespec& t) {
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    constexpr std::int64_t ticksPerSecond = 10000000;
    constexpr std::int64_t earliest = INT64_MIN / ticksPerSecond + 1 - secondsFrom1601To1970;
    // Far beyond what the walk accepts; keeps the arithmetic in range.
    constexpr std::int64_t farOut = 900000000000;
    if (t.tv_sec > farOut) return INT64_MAX;
    if (t.tv_sec < earliest) return INT64_MIN;
    return (static_cast<std::int64_t>(t.tv_sec) + secondsFrom1601To1970) * ticksPerSecond +
           static_cast<std::int64_t>(t.tv_nsec) / 100;
}

FileId idOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A path ended by a NUL for the system, on the stack where it fits, so a
// file opened after another costs no allocation for its name.
class TerminatedPath {
public:
    explicit TerminatedPath(std::string_view path);
    const char* get() const noexcept { return heap_.empty() ? stack_ : heap_.c_str(); }

private:
    char stack_[1024];
    std::string heap_;
};

TerminatedPath::TerminatedPath(std::string_view path) {
    if (path.size() < sizeof stack_) {
        path.copy(stack_, path.size());
        stack_[path.size()] = '\0';
    } else {
        heap_.assign(path);
    }
}

// A place as the *at calls take it: a directory and a name in it, or the
// path from the current directory.
class AtPlace {
public:
    explicit AtPlace(const Place& place)
        : directory_(place.in == noDirectory ? AT_FDCWD : static_cast<int>(place.in)),
          name_(place.in == noDirectory ? place.path : place.name) {}
    int directory() const noexcept { return directory_; }
    const char* name() const noexcept { return name_.get(); }

private:
    int directory_;
    TerminatedPath name_;
};

struct OpenDirectory {
    DIR* dir = nullptr;
    ~OpenDirectory() {
        if (dir != nullptr) ::closedir(dir);
    }
};

// A folder that may be read but not searched refuses every name in it: the
// folder is at fault then, not the entry. Asked only once something failed.
bool refusesSearch(int directory) { return ::faccessat(directory, ".", X_OK, AT_EACCESS) != 0; }

SystemCode attributesOf(int result, const struct stat& st, std::uint32_t& attributes) {
    if (result != 0) return systemCodeNow();
    attributes = S_ISDIR(st.st_mode) ? attributeDirectory : attributeNormal;
    return SystemCode{};
}

bool isDotName(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A link whose target is missing, or a loop of links: listed as the link
// itself, and the open later says what is wrong.
bool isBrokenLink(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

FileKind kindOf(const struct stat& st) { return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::special; }

// The record of the entry the record names, from its status; nameless
// when it has gone, or when its folder refuses the query.
SystemCode describeByStatus(DIR* dir, FindRecord& record) {
    const char* name = record.name.c_str();
    record.awaitingStatus = false;
    record.kind = FileKind::unknown;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const SystemCode error = systemCodeNow();
        // Anything else would drop the entry, or a whole subtree, without a word.
        if (error.value == ENOENT || (error.value == EACCES && refusesSearch(::dirfd(dir))))
            record.name.clear();
        return error.value == ENOENT ? SystemCode{} : error;
    }
    record.creationTime = fileTime(st.st_ctim);
    record.lastAccessTime = fileTime(st.st_atim);
    record.lastWriteTime = fileTime(st.st_mtim);
    record.size = static_cast<std::uint64_t>(st.st_size);
    record.id = idOf(st);
    if (S_ISLNK(st.st_mode)) {
        record.attributes = attributeReparsePoint;
        struct stat target {};
        // A link is recorded with what it leads to; a broken one keeps its own.
        if (::fstatat(::dirfd(dir), name, &target, 0) == 0) {
            record.id = idOf(target);
            if (S_ISDIR(target.st_mode)) {
                record.attributes |= attributeDirectory;
            } else {
                record.size = static_cast<std::uint64_t>(target.st_size);
                record.kind = kindOf(target);
            }
        } else if (!isBrokenLink(errno)) {
            return systemCodeNow();
        }
    } else if (S_ISDIR(st.st_mode)) {
        record.attributes = attributeDirectory;
    } else {
        record.attributes = attributeNormal;
        record.kind = kindOf(st);
    }
    return SystemCode{};
}

SystemCode describe(DIR* dir, const struct dirent& found, FindRecord& record) {
    // Named in the record first, so a failure can name the entry.
    record.name.assign(found.d_name);
    // A regular file needs no status call of its own: the open that reads it
    // learns size and times from the descriptor.
    if (found.d_type != DT_REG) return describeByStatus(dir, record);
    record.awaitingStatus = true;
    record.kind = FileKind::regular;
    record.attributes = attributeNormal;
    record.id.reset();
    return SystemCode{};
}

SystemCode readNext(OpenDirectory& search, FindRecord& record) {
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(search.dir);
        if (entry == nullptr) {
            record.name.clear();
            return systemCodeNow();
        }
        // Passed over before any query: a folder that may be read but not
        // searched would fail on its own "." otherwise.
        if (isDotName(entry->d_name)) continue;
        const SystemCode error = describe(search.dir, *entry, record);
        // One gone since it was listed is passed over.
        if (error || !record.name.empty()) return error;
    }
}

class PosixPlatform final : public Platform {
public:
    SystemCode fileAttributes(std::string_view path, std::uint32_t& attributes) override {
        struct stat st {};
        return attributesOf(::stat(std::string(path).c_str(), &st), st, attributes);
    }

    SystemCode entryAttributes(const Place& place, std::uint32_t& attributes) override {
        const AtPlace at(place);
        struct stat st {};
        return attributesOf(::fstatat(at.directory(), at.name(), &st, AT_SYMLINK_NOFOLLOW), st, attributes);
    }

    SystemCode entrySize(const Place& place, std::uint64_t& size) override {
        const AtPlace at(place);
        struct stat st {};
        if (::fstatat(at.directory(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systemCodeNow();
        size = static_cast<std::uint64_t>(st.st_size);
        return SystemCode{};
    }

    // Names are bytes here: the query finds only the spelling given.
    SystemCode exactAttributes(const Place& place, std::uint32_t& attributes) override {
        const AtPlace at(place);
        struct stat st {};
        return attributesOf(::fstatat(at.directory(), at.name(), &st, 0), st, attributes);
    }

    bool meansNothingThere(SystemCode error) const override {
        return error.value == ENOENT || error.value == ENOTDIR;
    }

    // The system's codes are the C runtime's error numbers here.
    ErrorKind kindOf(SystemCode error) const override {
        return kindOfErrorNumber(ErrorNumber{static_cast<int>(error.value)});
    }

    SystemCode currentDirectory(std::span<char> buffer, std::uint32_t& length) override {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            length = static_cast<std::uint32_t>(std::strlen(buffer.data()));
            return SystemCode{};
        }
        if (errno != ERANGE) return systemCodeNow();
        // Too small: the size needed, found with a buffer that grows, bounded so
        // a system that keeps asking for more cannot exhaust memory.
        std::string larger(std::max<std::size_t>(2 * buffer.size(), 4096), '\0');
        for (;;) {
            if (::getcwd(larger.data(), larger.size()) != nullptr) {
                length = static_cast<std::uint32_t>(std::strlen(larger.c_str()) + 1);
                return SystemCode{};
            }
            if (errno != ERANGE || larger.size() >= maxCurrentDirectory) return systemCodeNow();
            larger.resize(larger.size() * 2);
        }
    }

    SystemCode systemMessageText(SystemCode code, std::string& text) override {
        char buffer[256] = {};
        text = describeError(::strerror_r(static_cast<int>(code.value), buffer, sizeof buffer), buffer);
        return SystemCode{};
    }

    SystemCode openSearch(const Place& directory, Search& search) override {
        auto opened = std::make_unique<OpenDirectory>();
        opened->dir = openListing(directory);
        if (opened->dir == nullptr) return systemCodeNow();
        search = opened.release();
        return SystemCode{};
    }

    SystemCode findNext(Search search, FindRecord& record) override {
        return readNext(*static_cast<OpenDirectory*>(search), record);
    }

    SystemCode describeEntry(Search search, FindRecord& record) override {
        if (!record.awaitingStatus) return SystemCode{};
        return describeByStatus(static_cast<OpenDirectory*>(search)->dir, record);
    }

    Directory listedDirectory(Search search) noexcept override {
        return ::dirfd(static_cast<OpenDirectory*>(search)->dir);
    }

    void closeSearch(Search search) noexcept override {
        std::unique_ptr<OpenDirectory> owned(static_cast<OpenDirectory*>(search));
    }

    SystemCode openDirectory(std::string_view path, Directory& directory) override {
        const TerminatedPath terminated(path);
        // Nothing in it is read through this one: a folder that may be
        // searched but not read opens, as every call in it then works.
#ifdef O_PATH
        const int fd = ::open(terminated.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        const int fd = ::open(terminated.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
#endif
        if (fd < 0) return systemCodeNow();
        directory = fd;
        return SystemCode{};
    }

    void closeDirectory(Directory directory) noexcept override { ::close(static_cast<int>(directory)); }

    SystemCode listedIdentity(Search search, FileId& id) override {
        struct stat st {};
        if (::fstat(::dirfd(static_cast<OpenDirectory*>(search)->dir), &st) != 0) return systemCodeNow();
        id = idOf(st);
        return SystemCode{};
    }

    ErrorNumber openOutput(const Place& file, std::FILE*& stream, std::optional<FileId>& id) override {
        stream = openForWriting(AtPlace(file), id);
        return stream == nullptr ? errorNumberNow() : ErrorNumber{};
    }

    ErrorNumber openInput(const Place& file, Input& input, InputStatus& status) override {
        const AtPlace at(file);
        input = describedInput(openWaitingForLease(at.directory(), at.name(), inputFlags), status);
        if (input != noInput) return ErrorNumber{};
        const ErrorNumber error = errorNumberNow();
        // Nothing in a folder that refuses search can be opened: the folder is at fault.
        if (error.value == EACCES && file.in != noDirectory && refusesSearch(at.directory()))
            status.directoryRefused = SystemCode{static_cast<std::uint32_t>(error.value)};
        return error;
    }

    bool isBeingWritten(Input input) noexcept override {
        const int fd = static_cast<int>(input);
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
        ::flock(fd, LOCK_UN);
        return false;
    }

    ErrorNumber readInput(Input input, std::span<std::uint8_t> buffer, std::size_t& count) override {
        count = 0;
        for (;;) {
            const ssize_t got = ::read(static_cast<int>(input), buffer.data(), buffer.size());
            if (got >= 0) {
                count = static_cast<std::size_t>(got);
                return ErrorNumber{};
            }
            if (errno != EINTR) return errorNumberNow();
        }
    }

    ErrorNumber closeInput(Input input) override {
        return ::close(static_cast<int>(input)) == 0 ? ErrorNumber{} : errorNumberNow();
    }

    SystemCode commandLine(int argc, char** argv, std::vector<std::string>& arguments) override {
        arguments.assign(argv, argv + argc);
        return SystemCode{};
    }

    void prepareProcess() override {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
            // Held, so that no file opened later takes its place, but the
            // wrong way round: a line written to standard error fails as it
            // would on the closed descriptor, rather than vanish. open gives
            // the lowest free descriptor: this one.
            const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (opened != fd && opened != -1) ::close(opened);
        }
        // A reader that went away must not end the run without a word.
        std::signal(SIGPIPE, SIG_IGN);
        // The walk holds a descriptor per level of the tree; the soft limit
        // alone would stop it at about a thousand levels.
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

private:
    // strerror_r comes in two flavours; both give the text.
    static const char* describeError(int result, const char* buffer) {
        return result == 0 ? buffer : "Unknown error";
    }
    static const char* describeError(const char* result, const char*) { return result; }

    static std::FILE* adopt(int fd, const char* mode) {
        if (fd < 0) return nullptr;
        std::FILE* stream = ::fdopen(fd, mode);
        if (stream == nullptr) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        return stream;
    }

    // Linux reads regular files the same with O_NONBLOCK set or not, which
    // saves a call per file; elsewhere it is cleared after the open.
#ifdef __linux__
    static constexpr bool nonBlockingIgnoredOnFiles = true;
#else
    static constexpr bool nonBlockingIgnoredOnFiles = false;
#endif

    // A directory's listing, as opendir opens it: through the directory it
    // lies in where the place has one.
    static DIR* openListing(const Place& directory) {
        if (directory.in == noDirectory) return ::opendir(TerminatedPath(directory.path).get());
        // Opened in its parent, but refused as its path would be where that
        // is longer than the system takes: the walk keeps each level's path,
        // and a name no program can open by its path has no place in a manifest.
        if (directory.path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        const AtPlace at(directory);
        const int fd = ::openat(at.directory(), at.name(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) keepUnless(fd, errno);
        return listing;
    }

    // Gives the descriptor, or closes it and gives -1 with errno `refusal`.
    static int keepUnless(int fd, int refusal) {
        if (refusal == 0) return fd;
        ::close(fd);
        errno = refusal;
        return -1;
    }

    static constexpr int inputFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

    // The open never waits (`flags` hold O_NONBLOCK), so nothing but a
    // regular file can make the tool wait; but a lease on a regular file (a
    // file server's) fails it at once, where a blocking open waits for the
    // lease to be broken. The entry is then found again by a handle that
    // names the file itself (a link at the name not followed where `flags`
    // say so), and only a regular file is opened so, neither created nor
    // emptied: a FIFO put in its place cannot make it wait.
    static int openWaitingForLease(int directory, const char* name, int flags, mode_t mode = 0) {
        const int fd = ::openat(directory, name, flags, mode);
#ifdef __linux__
        if (fd >= 0 || errno != EWOULDBLOCK) return fd;
        const int found = ::openat(directory, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
        if (found < 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
        int opened = -1;
        int error = EWOULDBLOCK;
        struct stat st {};
        if (::fstat(found, &st) == 0 && S_ISREG(st.st_mode)) {
            char itself[32];
            std::snprintf(itself, sizeof itself, "/proc/self/fd/%d", found);
            // The handle's own name is a link of the system's: O_NOFOLLOW would refuse it.
            opened = ::open(itself, flags & ~(O_NONBLOCK | O_CREAT | O_TRUNC | O_NOFOLLOW));
            // Without /proc the lease's own failure stands.
            if (opened < 0 && errno != ENOENT) error = errno;
        }
        ::close(found);
        if (opened < 0) errno = error;
        return opened;
#else
        return fd;
#endif
    }

    // Only regular files: a FIFO, socket or device must never make the tool
    // wait. Gives the descriptor with its status, or noInput with errno.
    static Input describedInput(int fd, InputStatus& status) {
        if (fd < 0) return noInput;
        struct stat st;  // NOLINT: fstat fills it, or it is not read
        int refusal = 0;
        if (::fstat(fd, &st) != 0) {
            refusal = errno;
        } else if (!S_ISREG(st.st_mode)) {
            refusal = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        } else if (!nonBlockingIgnoredOnFiles && ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
            refusal = errno;
        }
        if (keepUnless(fd, refusal) < 0) return noInput;
        status.known = true;
        status.size = static_cast<std::uint64_t>(st.st_size);
        status.creationTime = fileTime(st.st_ctim);
        status.lastAccessTime = fileTime(st.st_atim);
        status.lastWriteTime = fileTime(st.st_mtim);
        status.id = idOf(st);
        return fd;
    }

    // A tree comes from anywhere: its own "mod.manifest" entry must not send
    // the writer's bytes elsewhere. No link is followed at the name, nothing
    // blocks (a FIFO without a reader fails with ENXIO; only a regular file
    // under a lease is waited for), and nothing is emptied until the entry is
    // known to be a regular file of its own.
    // The mark a check looks for: an advisory lock of the open file's own,
    // which no read or write heeds. A check's look holds it shared for an
    // instant, so a few tries; held by something else, the write goes on
    // unmarked, as the files a check reads are never locked.
    static void markBeingWritten(int fd) noexcept {
        for (int tries = 0; tries < 50; ++tries) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
            const struct timespec pause { 0, 1000000 };
            ::nanosleep(&pause, nullptr);
        }
    }

    static std::FILE* openForWriting(const AtPlace& at, std::optional<FileId>& id) {
        const int fd =
            openWaitingForLease(at.directory(), at.name(),
                                O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ENXIO) errno = EPERM;  // a FIFO or socket: not a regular file
            return nullptr;
        }
        struct stat st {};
        int refusal = 0;
        if (::fstat(fd, &st) != 0) {
            refusal = errno;
        } else if (!S_ISREG(st.st_mode)) {
            refusal = EPERM;
        } else if (st.st_nlink > 1) {
            refusal = EMLINK;
        } else {
            // Marked before it is emptied, for a check beside the write.
            markBeingWritten(fd);
            if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
                refusal = errno;
            } else if (!nonBlockingIgnoredOnFiles && ::fcntl(fd, F_SETFL, O_WRONLY) != 0) {
                refusal = errno;
            }
        }
        if (refusal == 0) id = idOf(st);
        return adopt(keepUnless(fd, refusal), "w");
    }
};

}  // namespace

Platform& native() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace mm::platform
