// The C runtime's buffered streams to write: standard output, standard error
// and the streams openOutput gives. Apart from the seam's other calls so the
// layers above, and a test double, reach them alone. The error convention is
// the seam's (platform.h), the codes the C runtime's error numbers.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace mm::platform {

// Windows's C runtime turns LF into CR LF by itself on the standard
// streams; a stream openOutput gives never translates.
#ifdef _WIN32
inline constexpr bool standardStreamsTranslate = true;
#else
inline constexpr bool standardStreamsTranslate = false;
#endif

// The buffer a stream gets to write through, lent for the stream's life.
inline constexpr std::size_t writeBufferSize = 65536;

class Streams {
public:
    virtual ~Streams() = default;

    // Lends a stream just opened the buffer it writes through, until it is
    // closed: the C library may keep a smaller one of its own when setvbuf is
    // given no buffer.
    virtual void lendBuffer(std::FILE* stream, std::span<char> buffer) = 0;
    // All the bytes, or the failure of the write that stored fewer; called
    // with the stream's lock held (lock).
    virtual ErrorNumber write(std::FILE* stream, std::string_view bytes) = 0;
    // Hands what the stream holds to the system; fails when that, or a write
    // since the stream opened, failed.
    virtual ErrorNumber flush(std::FILE* stream) = 0;
    // Writes out what it holds and closes; the stream is gone either way.
    virtual ErrorNumber close(std::FILE* stream) = 0;
    // The C runtime's lock of a stream, held for a line.
    virtual void lock(std::FILE* stream) = 0;
    virtual void unlock(std::FILE* stream) noexcept = 0;
    virtual std::FILE* standardError() = 0;
    virtual std::FILE* standardOutput() = 0;
};

// The C runtime's own streams.
Streams& nativeStreams();

// The streams in use: the real ones unless a test installed others
// (platform/scoped_platform.h).
Streams& currentStreams();

}  // namespace mm::platform
