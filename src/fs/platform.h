// The platform seam: every operating-system call the tool makes, in the
// operating system's own terms. platform_win32.cpp and platform_posix.cpp
// implement it; everything above it is platform-neutral. Tests install a
// double of it (ScopedPlatform) to make any call fail on demand.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mm::platform {

// A system error code: GetLastError's on Win32, errno's on POSIX.
using ErrorCode = std::uint32_t;

inline constexpr std::uint32_t attributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t attributeNormal = 0x80;         // FILE_ATTRIBUTE_NORMAL
inline constexpr std::uint32_t attributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// What identifies a directory on its volume, for telling a cycle apart.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// One entry as a directory search reports it (WIN32_FIND_DATAW's shape).
struct FindRecord {
    std::uint32_t attributes = 0;
    std::uint64_t creationTime = 0;  // FILETIME: 100 ns since 1601-01-01 UTC
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
    std::uint64_t size = 0;
    // Win32 fills the UTF-16 name buffer (cFileName); POSIX fills the bytes.
    bool wideName = false;
    std::array<char16_t, 260> wide{};
    std::string bytes;
    // The target's identity, where the search learnt it without extra cost
    // (POSIX) or the entry is a link to a directory (Win32).
    std::optional<FileId> id;
};

using SearchHandle = void*;

enum class FindNext { found, end, failed };

class Platform {
public:
    virtual ~Platform() = default;

    // Text from the system comes as UTF-16 (Win32) rather than as bytes.
    virtual bool usesWideText() const = 0;
    // The C runtime's text mode turns LF into CR LF by itself (Win32).
    virtual bool translatesText() const = 0;

    // GetFileAttributesW, or a status query that follows links.
    virtual bool fileAttributes(std::string_view path, std::uint32_t& attributes, ErrorCode& error) = 0;

    // GetCurrentDirectoryW: the length written, or the size needed, or 0.
    virtual std::uint32_t currentDirectoryWide(std::uint32_t size, char16_t* buffer, ErrorCode& error) = 0;
    // getcwd with a buffer that grows.
    virtual bool currentDirectoryBytes(std::string& directory, ErrorCode& error) = 0;

    // FormatMessageW (FROM_SYSTEM, IGNORE_INSERTS, neutral language), or
    // strerror_r; false with the lookup's own error code when there is none.
    virtual bool systemMessageText(ErrorCode code, std::u16string& text, ErrorCode& error) = 0;

    // FindFirstFileW on the pattern (Win32) or opendir on the directory
    // (POSIX); a null handle and the error code on failure.
    virtual SearchHandle findFirst(std::string_view directory, std::string_view pattern, FindRecord& record,
                                   ErrorCode& error) = 0;
    virtual FindNext findNext(SearchHandle search, FindRecord& record, ErrorCode& error) = 0;
    virtual void findClose(SearchHandle search) noexcept = 0;
    // The identity of the directory a path leads to, links followed.
    virtual std::optional<FileId> fileIdentity(std::string_view path) = 0;

    // The C runtime's buffered streams. A failed open leaves errno set.
    virtual std::FILE* openStream(std::string_view name, std::string_view mode) = 0;
    virtual std::size_t readBlock(std::FILE* stream, void* buffer, std::size_t size) = 0;
    virtual bool streamError(std::FILE* stream) = 0;
    virtual std::size_t writeBlock(std::FILE* stream, const void* bytes, std::size_t size) = 0;
    virtual void writeChar(std::FILE* stream, char c) = 0;
    virtual void flushStream(std::FILE* stream) = 0;
    virtual int closeStream(std::FILE* stream) = 0;
    virtual void lockStream(std::FILE* stream) = 0;
    virtual void unlockStream(std::FILE* stream) noexcept = 0;
    // Switches the stream's descriptor to binary mode; gives the mode before.
    virtual int setBinaryMode(std::FILE* stream) = 0;
    virtual void restoreMode(std::FILE* stream, int mode) = 0;
    virtual std::FILE* standardErrorStream() = 0;

    // The argument list: CommandLineToArgvW over GetCommandLineW, or argv.
    virtual std::vector<std::string> commandLine(int argc, char** argv) = 0;
    // Readies the process before any file is opened: descriptors 0 to 2 open
    // (so no file takes their place), writes to a closed pipe reported as
    // failures rather than ending the process, the descriptor limit raised.
    virtual void prepareProcess() = 0;
};

// The C runtime's stream calls that are the same on every platform.
class CRuntimeStreams : public Platform {
public:
    std::size_t readBlock(std::FILE* stream, void* buffer, std::size_t size) override {
        // A stream at its end delivers nothing more, as C streams do; some C
        // libraries would still ask the system again on an unbuffered stream.
        if (std::feof(stream) != 0) return 0;
        return std::fread(buffer, 1, size, stream);
    }
    bool streamError(std::FILE* stream) override { return std::ferror(stream) != 0; }
    std::size_t writeBlock(std::FILE* stream, const void* bytes, std::size_t size) override {
        return std::fwrite(bytes, 1, size, stream);
    }
    void writeChar(std::FILE* stream, char c) override { std::fputc(c, stream); }
    void flushStream(std::FILE* stream) override { std::fflush(stream); }
    int closeStream(std::FILE* stream) override { return std::fclose(stream); }
    std::FILE* standardErrorStream() override { return stderr; }
};

// The real platform of this build.
Platform& native();

// The platform in use: the real one unless a ScopedPlatform is alive.
Platform& current();

// Installs another platform for the length of a scope (tests).
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace mm::platform
