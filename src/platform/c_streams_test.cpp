// The C runtime's streams, as they are: a write the system refuses only once
// the buffer is handed over, at a flush or at the close, is a failure there.
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "temp_dir.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace mm::platform {
namespace {

// A stream whose bytes fit its buffer but that the system will not take, and
// the C runtime's error number for that.
struct Unwritable {
    std::FILE* stream = nullptr;
    int error = 0;
};

Unwritable unwritable(const testing::TempDir& dir) {
#ifdef _WIN32
    // A stream to write over a descriptor opened to read: the system refuses
    // the buffer's write.
    dir.write("read-only", "");
    const int descriptor = ::_wopen((dir.root() / "read-only").c_str(), _O_RDONLY | _O_BINARY);
    return {descriptor < 0 ? nullptr : ::_fdopen(descriptor, "wb"), EBADF};
#else
    (void)dir;
    return {std::fopen("/dev/full", "w"), ENOSPC};
#endif
}

TEST(CRuntimeStreams, AWriteRefusedWhenTheBufferIsHandedOverFails) {
    Streams& streams = nativeStreams();
    for (const bool flushFirst : {false, true}) {
        SCOPED_TRACE(flushFirst ? "at a flush" : "at the close");
        const testing::TempDir dir;
        const Unwritable target = unwritable(dir);
        ASSERT_NE(target.stream, nullptr) << "errno " << errno;
        std::vector<char> buffer(writeBufferSize);
        streams.lendBuffer(target.stream, buffer);
        ASSERT_EQ(streams.write(target.stream, "a line\n").value, 0);
        if (flushFirst) {
            EXPECT_EQ(streams.flush(target.stream).value, target.error);
            (void)streams.close(target.stream);
        } else {
            EXPECT_EQ(streams.close(target.stream).value, target.error);
        }
    }
}

}  // namespace
}  // namespace mm::platform
