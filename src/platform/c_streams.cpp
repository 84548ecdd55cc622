// The C runtime's streams, the same on both systems but for the lock and
// Wine's close.
#include <cerrno>
#include <cstdio>

#include "platform/streams.h"

namespace mm::platform {
namespace {

// The error number of a call that said it failed, never none: a failure
// reported as success would pass for a written file. errno is cleared
// before each such call, so no earlier call's number stands in for it.
ErrorNumber failureNow() { return ErrorNumber{errno != 0 ? errno : EIO}; }

class CRuntimeStreams final : public Streams {
public:
    void lendBuffer(std::FILE* stream, std::span<char> buffer) override {
        // Only arguments out of range fail, and these are not.
        std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    }

    ErrorNumber write(std::FILE* stream, std::string_view bytes) override {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return ErrorNumber{};
        return failureNow();
    }

    ErrorNumber flush(std::FILE* stream) override {
        errno = 0;
        std::fflush(stream);
        return std::ferror(stream) != 0 ? failureNow() : ErrorNumber{};
    }

#ifdef _WIN32
    // Wine's C runtime closes a stream whose last buffer could not be
    // written as if all were well: the flush before tells, and its failure
    // is the one reported.
    ErrorNumber close(std::FILE* stream) override {
        errno = 0;
        const ErrorNumber flushed = std::fflush(stream) == 0 ? ErrorNumber{} : failureNow();
        errno = 0;
        const ErrorNumber closed = std::fclose(stream) == 0 ? ErrorNumber{} : failureNow();
        return flushed ? flushed : closed;
    }
    void lock(std::FILE* stream) override { ::_lock_file(stream); }
    void unlock(std::FILE* stream) noexcept override { ::_unlock_file(stream); }
#else
    ErrorNumber close(std::FILE* stream) override {
        errno = 0;
        return std::fclose(stream) == 0 ? ErrorNumber{} : failureNow();
    }
    void lock(std::FILE* stream) override { ::flockfile(stream); }
    void unlock(std::FILE* stream) noexcept override { ::funlockfile(stream); }
#endif

    std::FILE* standardError() override { return stderr; }
    std::FILE* standardOutput() override { return stdout; }
};

}  // namespace

Streams& nativeStreams() {
    static CRuntimeStreams streams;
    return streams;
}

}  // namespace mm::platform
