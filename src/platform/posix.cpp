// The platform seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <memory>

#include "platform/c_streams.h"
#include "platform/platform.h"

namespace mm::platform {
namespace {

ErrorCode errorNow() { return static_cast<ErrorCode>(errno); }

constexpr std::size_t maxCurrentDirectory = std::size_t{1} << 20;

// FILETIME units from a POSIX time; a time before 1601 wraps to a value too
// large to represent, as it should.
std::uint64_t fileTime(const struct timespec& t) {
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    // Far beyond what a FILETIME holds either way; keeps the arithmetic in range.
    constexpr std::int64_t farOut = 900000000000;
    if (t.tv_sec > farOut || t.tv_sec < -farOut) return UINT64_MAX;
    const std::int64_t ticks = (static_cast<std::int64_t>(t.tv_sec) + secondsFrom1601To1970) * 10000000 +
                               static_cast<std::int64_t>(t.tv_nsec) / 100;
    return static_cast<std::uint64_t>(ticks);
}

FileId idOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

struct OpenDirectory {
    DIR* dir = nullptr;
    ~OpenDirectory() {
        if (dir != nullptr) ::closedir(dir);
    }
};

// What the status queries of one listed name gave.
enum class Described { entry, vanished, failed };

// A link whose target is missing, or a loop of links: listed as the link
// itself, and the open later says what is wrong.
bool isBrokenLink(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

Described describe(DIR* dir, const char* name, FindRecord& record, ErrorCode& error) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Described::vanished;
        // Anything else would drop the entry, or a whole subtree, without a word.
        error = errorNow();
        return Described::failed;
    }
    record.name.assign(name);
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
            }
        } else if (!isBrokenLink(errno)) {
            error = errorNow();
            return Described::failed;
        }
    } else {
        record.attributes = S_ISDIR(st.st_mode) ? attributeDirectory : attributeNormal;
    }
    return Described::entry;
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
        switch (describe(search.dir, entry->d_name, record, error)) {
            case Described::entry:
                return FindNext::found;
            case Described::failed:
                return FindNext::failed;
            case Described::vanished:
                break;
        }
    }
}

class PosixPlatform final : public CRuntimeStreams {
public:
    bool translatesText() const override { return false; }

    bool fileAttributes(std::string_view path, std::uint32_t& attributes, ErrorCode& error) override {
        struct stat st {};
        if (::stat(std::string(path).c_str(), &st) != 0) {
            error = errorNow();
            return false;
        }
        attributes = S_ISDIR(st.st_mode) ? attributeDirectory : attributeNormal;
        return true;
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
        char buffer[256] = {};
        text = describeError(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
        return true;
    }

    Search findFirst(std::string_view directory, FindRecord& record, ErrorCode& error) override {
        auto search = std::make_unique<OpenDirectory>();
        search->dir = ::opendir(std::string(directory).c_str());
        if (search->dir == nullptr) {
            error = errorNow();
            return nullptr;
        }
        const FindNext first = readNext(*search, record, error);
        if (first == FindNext::failed) return nullptr;
        if (first == FindNext::end) {
            // A listing without even "." (some file systems): the walk skips this one.
            record = FindRecord{};
            record.name = ".";
        }
        return search.release();
    }

    FindNext findNext(Search search, FindRecord& record, ErrorCode& error) override {
        return readNext(*static_cast<OpenDirectory*>(search), record, error);
    }

    void findClose(Search search) noexcept override {
        std::unique_ptr<OpenDirectory> owned(static_cast<OpenDirectory*>(search));
    }

    std::optional<FileId> fileIdentity(std::string_view path) override {
        struct stat st {};
        if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
        return idOf(st);
    }

    std::FILE* openStream(std::string_view name, std::string_view mode) override {
        const std::string path(name);
        if (mode == "rb") return openForReading(path);
        if (mode == "w") {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            return adopt(fd, "w");
        }
        errno = EINVAL;
        return nullptr;
    }

    void lockStream(std::FILE* stream) override { ::flockfile(stream); }
    void unlockStream(std::FILE* stream) noexcept override { ::funlockfile(stream); }
    int setBinaryMode(std::FILE*) override { return 0; }
    void restoreMode(std::FILE*, int) override {}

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

    // Only regular files: a FIFO, socket or device must never make the tool wait.
    static std::FILE* openForReading(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return nullptr;
        struct stat st {};
        int refusal = 0;
        if (::fstat(fd, &st) != 0) {
            refusal = errno;
        } else if (!S_ISREG(st.st_mode)) {
            refusal = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        } else if (!nonBlockingIgnoredOnFiles && ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
            refusal = errno;
        }
        if (refusal != 0) {
            ::close(fd);
            errno = refusal;
            return nullptr;
        }
        std::FILE* stream = adopt(fd, "rb");
        // Reads come in whole chunks, so they go straight into the caller's
        // buffer: no stream buffer to allocate, fill and copy out of.
        if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
        return stream;
    }
};

}  // namespace

Platform& native() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace mm::platform
