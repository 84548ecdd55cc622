// The C runtime's streams, the same on both systems but for the lock and
// Wine's close.
#include <cerrno>
#include <cstdio>

#include "platform/streams.h"

namespace mm::platform {
namespace {

ErrorNumber errnoNow() { return ErrorNumber{errno}; }

class CRuntimeStreams final : public Streams {
public:
    void lendBuffer(std::FILE* stream, std::span<char> buffer) override {
        // Only arguments out of range fail, and these are not.
        std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    }

    ErrorNumber write(std::FILE* stream, std::string_view bytes) override {
#ifdef __GLIBC__
        // Every write is made under the stream's lock (lock, below): taken once a line, not again a piece.
        if (::fwrite_unlocked(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return ErrorNumber{};
#else
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) return ErrorNumber{};
#endif
        return errnoNow();
    }

    ErrorNumber flush(std::FILE* stream) override {
        std::fflush(stream);
        return std::ferror(stream) != 0 ? errnoNow() : ErrorNumber{};
    }

#ifdef _WIN32
    // Wine's C runtime closes a stream whose last buffer could not be
    // written as if all were well: the flush before tells.
    ErrorNumber close(std::FILE* stream) override {
        const bool flushed = std::fflush(stream) == 0;
        const ErrorNumber error = errnoNow();
        if (std::fclose(stream) != 0) return errnoNow();
        return flushed ? ErrorNumber{} : error;
    }
    void lock(std::FILE* stream) override { ::_lock_file(stream); }
    void unlock(std::FILE* stream) noexcept override { ::_unlock_file(stream); }
#else
    ErrorNumber close(std::FILE* stream) override {
        return std::fclose(stream) == 0 ? ErrorNumber{} : errnoNow();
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
