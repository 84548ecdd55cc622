// The platform seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "platform/c_streams.h"
#include "platform/platform.h"

namespace mm::platform {
namespace {

ErrorCode errorNow() { return static_cast<ErrorCode>(errno); }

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

// What the status queries of one listed name gave.
enum class Described { entry, vanished, failed, directoryRefused };

// A folder that may be read but not searched refuses every name in it: the
// folder is at fault then, not the entry. Asked only once something failed.
bool refusesSearch(int directory) { return ::faccessat(directory, ".", X_OK, AT_EACCESS) != 0; }

bool attributesOf(int result, const struct stat& st, std::uint32_t& attributes, ErrorCode& error) {
    if (result != 0) {
        error = errorNow();
        return false;
    }
    attributes = S_ISDIR(st.st_mode) ? attributeDirectory : attributeNormal;
    return true;
}

bool isDotName(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A link whose target is missing, or a loop of links: listed as the link
// itself, and the open later says what is wrong.
bool isBrokenLink(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

FileKind kindOf(const struct stat& st) { return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::special; }

// The record of the entry the record names, from its status.
Described describeByStatus(DIR* dir, FindRecord& record, ErrorCode& error) {
    const char* name = record.name.c_str();
    record.statusFromOpen = false;
    record.kind = FileKind::unknown;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Described::vanished;
        // Anything else would drop the entry, or a whole subtree, without a word.
        error = errorNow();
        return error == EACCES && refusesSearch(::dirfd(dir)) ? Described::directoryRefused
                                                              : Described::failed;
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
            error = errorNow();
            return Described::failed;
        }
    } else if (S_ISDIR(st.st_mode)) {
        record.attributes = attributeDirectory;
    } else {
        record.attributes = attributeNormal;
        record.kind = kindOf(st);
    }
    return Described::entry;
}

Described describe(DIR* dir, const struct dirent& found, FindRecord& record, ErrorCode& error) {
    // Named in the record first, so a failure can name the entry.
    record.name.assign(found.d_name);
    // A regular file needs no status call of its own: the open that reads it
    // learns size and times from the descriptor.
    if (found.d_type != DT_REG) return describeByStatus(dir, record, error);
    record.statusFromOpen = true;
    record.kind = FileKind::regular;
    record.attributes = attributeNormal;
    record.id.reset();
    return Described::entry;
}

// What a search call says of an entry described: a folder that refuses its
// names fails as its listing would; one gone since it was listed has ended.
FindNext answerFor(Described described) {
    switch (described) {
        case Described::entry:
            return FindNext::found;
        case Described::failed:
            return FindNext::entryFailed;
        case Described::directoryRefused:
            return FindNext::failed;
        case Described::vanished:
            break;
    }
    return FindNext::end;
}

FindNext readNext(OpenDirectory& search, FindRecord& record, ErrorCode& error) {
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(search.dir);
        if (entry == nullptr) {
            if (errno == 0) return FindNext::end;
            error = errorNow();
            return FindNext::failed;
        }
        // Passed over before any query: a folder that may be read but not
        // searched would fail on its own "." otherwise.
        if (isDotName(entry->d_name)) continue;
        const Described described = describe(search.dir, *entry, record, error);
        if (described != Described::vanished) return answerFor(described);
    }
}

class PosixPlatform final : public CRuntimeStreams {
public:
    bool translatesText() const override { return false; }

    bool fileAttributes(std::string_view path, std::uint32_t& attributes, ErrorCode& error) override {
        struct stat st {};
        return attributesOf(::stat(std::string(path).c_str(), &st), st, attributes, error);
    }

    bool entryAttributes(const Place& place, std::uint32_t& attributes, ErrorCode& error) override {
        const AtPlace at(place);
        struct stat st {};
        return attributesOf(::fstatat(at.directory(), at.name(), &st, AT_SYMLINK_NOFOLLOW), st, attributes,
                            error);
    }

    bool meansNothingThere(ErrorCode error) const override { return error == ENOENT || error == ENOTDIR; }

    std::string errorNumberText(int errorNumber) override {
        char buffer[256] = {};
        return describeError(::strerror_r(errorNumber, buffer, sizeof buffer), buffer);
    }

    std::uint32_t currentDirectory(std::span<char> buffer, ErrorCode& error) override {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return static_cast<std::uint32_t>(std::strlen(buffer.data()));
        }
        if (errno != ERANGE) {
            error = errorNow();
            return 0;
        }
        // Too small: the size needed, found with a buffer that grows, bounded so
        // a system that keeps asking for more cannot exhaust memory.
        std::string larger(std::max<std::size_t>(2 * buffer.size(), 4096), '\0');
        for (;;) {
            if (::getcwd(larger.data(), larger.size()) != nullptr) {
                return static_cast<std::uint32_t>(std::strlen(larger.c_str()) + 1);
            }
            if (errno != ERANGE || larger.size() >= maxCurrentDirectory) {
                error = errorNow();
                return 0;
            }
            larger.resize(larger.size() * 2);
        }
    }

    bool systemMessageText(ErrorCode code, std::string& text, ErrorCode&) override {
        text = errorNumberText(static_cast<int>(code));
        return true;
    }

    Search findFirst(const Place& directory, FindRecord& record, ErrorCode& error) override {
        auto search = std::make_unique<OpenDirectory>();
        search->dir = openListing(directory);
        if (search->dir == nullptr) {
            error = errorNow();
            return nullptr;
        }
        // The walk passes "." over; the listing proper is read by findNext,
        // which can name an entry that fails.
        record = FindRecord{};
        record.name = ".";
        return search.release();
    }

    FindNext findNext(Search search, FindRecord& record, ErrorCode& error) override {
        return readNext(*static_cast<OpenDirectory*>(search), record, error);
    }

    FindNext completeRecord(Search search, FindRecord& record, ErrorCode& error) override {
        if (!record.statusFromOpen) return FindNext::found;
        return answerFor(describeByStatus(static_cast<OpenDirectory*>(search)->dir, record, error));
    }

    void findClose(Search search) noexcept override {
        std::unique_ptr<OpenDirectory> owned(static_cast<OpenDirectory*>(search));
    }

    bool openDirectory(std::string_view path, Directory& directory, ErrorCode& error) override {
        const TerminatedPath terminated(path);
        // Nothing in it is read through this one: a folder that may be
        // searched but not read opens, as every call in it then works.
#ifdef O_PATH
        const int fd = ::open(terminated.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        const int fd = ::open(terminated.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
#endif
        if (fd < 0) {
            error = errorNow();
            return false;
        }
        directory = fd;
        return true;
    }

    void closeDirectory(Directory directory) noexcept override { ::close(static_cast<int>(directory)); }

    std::optional<FileId> fileIdentity(std::string_view path) override {
        struct stat st {};
        if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
        return idOf(st);
    }

    std::FILE* openStream(const Place& file, std::string_view mode) override {
        if (mode == "w") return openForWriting(AtPlace(file));
        errno = EINVAL;
        return nullptr;
    }

    Input openInput(const Place& file, InputStatus& status) override {
        const AtPlace at(file);
        return describedInput(openWaitingForLease(at.directory(), at.name()), status);
    }

    Input openListedInput(Search search, const FindRecord& record, std::string_view,
                          InputStatus& status) override {
        const int directory = ::dirfd(static_cast<OpenDirectory*>(search)->dir);
        const Input input = describedInput(openWaitingForLease(directory, record.name.c_str()), status);
        if (input == noInput && errno == EACCES && refusesSearch(directory)) {
            status.directoryRefused = true;
            errno = EACCES;
        }
        return input;
    }

    InputRead readInput(Input input, void* buffer, std::size_t size, std::uint64_t expected) override {
        InputRead result;
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (result.count < size) {
            const ssize_t got = ::read(static_cast<int>(input), bytes + result.count, size - result.count);
            if (got < 0) {
                if (errno == EINTR) continue;
                result.failed = true;
                return result;
            }
            if (got == 0) {
                result.end = true;
                return result;
            }
            result.count += static_cast<std::size_t>(got);
            // A short read that brought every byte the status reported is the
            // end; a file that reported nothing (as /proc files do) reads on.
            if (result.count < size && expected != 0 && result.count >= expected) {
                result.end = true;
                return result;
            }
        }
        return result;
    }

    int closeInput(Input input) override { return ::close(static_cast<int>(input)); }

    void lockStream(std::FILE* stream) override { ::flockfile(stream); }
    void unlockStream(std::FILE* stream) noexcept override { ::funlockfile(stream); }

    std::vector<std::string> commandLine(int argc, char** argv) override {
        return std::vector<std::string>(argv, argv + argc);
    }

    void prepareProcess() override {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
            // open gives the lowest free descriptor: this one.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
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

    // The open never waits, so nothing but a regular file can make the tool
    // wait; but a lease on a regular file (a file server's) fails it at once,
    // where a blocking open waits for the lease to be broken. The entry is
    // then found again by a handle that names the file itself, and only a
    // regular file is opened so: a FIFO put in its place cannot make it wait.
    static int openWaitingForLease(int directory, const char* name) {
        const int fd = ::openat(directory, name, inputFlags);
#ifdef __linux__
        if (fd >= 0 || errno != EWOULDBLOCK) return fd;
        const int found = ::openat(directory, name, O_PATH | O_CLOEXEC);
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
            opened = ::open(itself, inputFlags & ~O_NONBLOCK);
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
        return fd;
    }

    // A tree comes from anywhere: its own "mod.manifest" entry must not send
    // the writer's bytes elsewhere. No link is followed at the name, nothing
    // blocks (a FIFO without a reader fails with ENXIO), and nothing is
    // emptied until the entry is known to be a regular file of its own.
    static std::FILE* openForWriting(const AtPlace& at) {
        const int fd = ::openat(at.directory(), at.name(),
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
        } else if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
            refusal = errno;
        } else if (!nonBlockingIgnoredOnFiles && ::fcntl(fd, F_SETFL, O_WRONLY) != 0) {
            refusal = errno;
        }
        return adopt(keepUnless(fd, refusal), "w");
    }
};

}  // namespace

Platform& native() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace mm::platform
