/*
 * Exercises File and ChunkReader against real files in a temporary directory, with a platform
 * double where calls must be counted or made to fail. Write tests close or release the stream
 * before reading the file back, because output is buffered until then. Read tests follow chunk
 * sizes and the number of reads down to the empty one that marks the end. The close tests pin down
 * how copies share one stream and which path reports a failed close.
 */
#include "fs/file.h"

#include "fs/chunk_reader.h"
#include "fs/standard_streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "failure/failure.h"
#include "failure_message.h"
#include "platform_double.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;

using testing::messageOf;

TEST(FileWrite, FormattedLineFieldsAndCrLf) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    {
        File out(path, "w");
        out.writeFormattedLine("%s\t%u\t%s", "a b", std::uint64_t{0}, "c");
        // An empty field still keeps its tab, and the largest 64-bit value must print all 20
        // digits.
        out.writeFormattedLine("%s\t%u\t%s", "", std::numeric_limits<std::uint64_t>::max(), "d");
        out.writeFormattedLine("%u%%", std::uint64_t{1234567890});
        // An explicit close raises if the buffered bytes cannot be written out; the destructor
        // would swallow that failure.
        out.close();
    }
    EXPECT_EQ(TempDir::read(path), "a b\t0\tc\r\n\t18446744073709551615\td\r\n1234567890%\r\n");
}

TEST(FileWrite, EveryLfInTheTextBecomesCrLf) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    File out(path, "w");
    out.writeLine("one\ntwo\r\nthree");
    out.writeLine("");
    // Longer than a line composed on the stack, with its LFs on both sides of that length.
    const std::string longLine = std::string(300, 'a') + "\n" + std::string(300, 'b') + "\n";
    out.writeLine(longLine);
    out.close();
    // Each LF gains a CR whatever stands before it, so "two\r\n" comes back with two CRs. The long
    // line's own final LF and the line ending give two line ends in a row.
    EXPECT_EQ(TempDir::read(path), "one\r\ntwo\r\r\nthree\r\n\r\n" + std::string(300, 'a') + "\r\n" +
                                       std::string(300, 'b') + "\r\n\r\n");
}

TEST(FileWrite, ReleasingTheLastCopyWritesOutAndCloses) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    {
        File out(path, "w");
        File copy = out;
        // Two holders exist at this point, so the assignment only gives up one hold. The stream
        // closes when `copy`, then the sole holder, goes out of scope.
        out = File();
        copy.writeLine("kept");
    }
    EXPECT_EQ(TempDir::read(path), "kept\r\n");
}

TEST(FileClose, SharedByCopiesAndHarmlessTwice) {
    TempDir dir;
    File out(dir.path("out.txt"), "w");
    File copy = out;
    // This detaches `out` and closes the shared record. `copy` still holds that record and sees it
    // closed; its own close() then merely lets go.
    out.close();
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(copy.isOpen());
    EXPECT_NO_THROW(out.close());
    EXPECT_NO_THROW(copy.close());
    EXPECT_EQ(messageOf([&] { copy.writeLine("x"); }), "Attempting to write to closed File");
}

TEST(FileOpen, FailuresNameTheFileAndTheMode) {
    TempDir dir;
    const std::string missing = dir.path("missing.bin");
    EXPECT_EQ(messageOf([&] { File in(missing, "rb"); }),
              "Cannot open file `" + missing + "' in mode `rb' (No such file or directory)");
    // Mode "w" would create a missing file, so the parent directory has to be missing for the open
    // to fail.
    const std::string inMissingDir = dir.path("no/such/out.txt");
    EXPECT_EQ(messageOf([&] { File out(inMissingDir, "w"); }),
              "Cannot open file `" + inMissingDir + "' in mode `w' (No such file or directory)");
}

struct ChunkCase {
    std::size_t fileSize;
    std::vector<std::size_t> chunks;
    int reads;  // every chunk, then the read that delivers nothing
};

class ChunkSizes : public ::testing::TestWithParam<ChunkCase> {};

// The end is found only by a read that delivers nothing: 32769 bytes take reads of 32768, 1 and 0,
// three in all. An empty file still costs one read.
TEST_P(ChunkSizes, FullChunksThenTheRestThenAnEmptyRead) {
    const ChunkCase& c = GetParam();
    TempDir dir;
    std::string content(c.fileSize, '\0');
    // Varying bytes let a lost or shifted byte show up in the final comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    // CR LF and a lone LF must come back untranslated.
    if (content.size() >= 3) content.replace(0, 3, "\r\n\n");
    const std::string path = dir.write("in.bin", content);

    // An input record keeps a pointer to the platform it was opened through, so the double is
    // created before the File and must outlive it.
    PlatformDouble os;
    File in(path, "rb");
    std::vector<std::size_t> chunks;
    std::string read;
    for (ChunkReader reader = byChunk(in, 32768); !reader.atEnd(); reader.advance()) {
        chunks.push_back(reader.current().size());
        read.append(reinterpret_cast<const char*>(reader.current().data()), reader.current().size());
    }
    EXPECT_TRUE(in.isOpen());  // the reader's end releases only its own copy
    in.close();
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(os.reads, c.reads);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 65536 bytes.
    EXPECT_TRUE(read == content);
}

INSTANTIATE_TEST_SUITE_P(File, ChunkSizes,
                         ::testing::Values(ChunkCase{0, {}, 1}, ChunkCase{5, {5}, 2},
                                           ChunkCase{32768, {32768}, 2}, ChunkCase{32769, {32768, 1}, 3},
                                           ChunkCase{65536, {32768, 32768}, 3}),
                         [](const auto& testCase) {
                             return "bytes" + std::to_string(testCase.param.fileSize);
                         });

TEST(ChunkReader, RequestShrinksAfterAShortChunk) {
    TempDir dir;
    const std::string path = dir.write("in.bin", std::string(100, 'x'));
    PlatformDouble os;
    // The file "grows" after the first short read: 10 bytes, then full requests.
    int call = 0;
    os.onReadInput = [&](PlatformDouble::Input, std::span<std::uint8_t> buffer,
                         std::size_t& count) -> ErrorNumber {
        // Call 1 delivers 10 bytes, calls 2 and 3 fill the buffer and call 4 delivers none. The
        // file's real 100 bytes play no part.
        count = ++call == 1 ? 10 : (call < 4 ? buffer.size() : 0);
        std::memset(buffer.data(), 'y', count);
        return {};
    };
    File in(path, "rb");
    for (ChunkReader reader = byChunk(in, 64); !reader.atEnd(); reader.advance()) {
    }
    // After the short chunk of 10 the reader asks for 10 at a time and does not return to 64.
    EXPECT_EQ(os.readRequests, (std::vector<std::size_t>{64, 10, 10, 10}));
}

TEST(ChunkReader, SizeZeroIsRefused) {
    TempDir dir;
    File in(dir.write("in.bin", "x"), "rb");
    EXPECT_EQ(messageOf([&] { (void)byChunk(in, 0); }), "size must be larger than 0");
}

TEST(ChunkReader, AFailedReadRaisesAndTheFileIsClosedLater) {
    TempDir dir;
    const std::string path = dir.write("in.bin", std::string(70000, 'x'));
    PlatformDouble os;
    int call = 0;
    os.onReadInput = [&](PlatformDouble::Input input, std::span<std::uint8_t> buffer,
                         std::size_t& count) -> ErrorNumber {
        if (++call == 2) {
            // The error outweighs the count: File::read throws, and these 100 bytes never reach
            // the caller.
            count = 100;
            return ErrorNumber{EIO};
        }
        return PlatformDouble::real().readInput(input, buffer, count);
    };
    {
        File in(path, "rb");
        ChunkReader reader = byChunk(in, 32768);
        // byChunk already made the first read, so this advance makes the second, failing one. The
        // message starts with a space because a read failure leaves naming the file to its caller.
        EXPECT_EQ(messageOf([&] { reader.advance(); }), " (Input/output error)");
        EXPECT_TRUE(in.isOpen());
    }
    // Counted after the scope has ended: the failed read neither closed the input early nor left
    // it open.
    EXPECT_EQ(os.streamsOpened, 1);
    EXPECT_EQ(os.streamsClosed, 1);
}

TEST(FileWrite, ShortBlockWriteRaisesWithTheErrorText) {
    TempDir dir;
    PlatformDouble os;
    os.onWrite = [](std::FILE*, std::string_view) -> ErrorNumber { return ErrorNumber{ENOSPC}; };
    File out(dir.path("out.txt"), "w");
    EXPECT_EQ(messageOf([&] { out.writeFormattedLine("%s\t%u\t%s", "name", std::uint64_t{5}, "x"); }),
              " (No space left on device)");
    // A failed write gives up only the extra hold taken for that line, so the stream stays open
    // for its owner.
    EXPECT_TRUE(out.isOpen());
}

TEST(FileClose, FailureIsReportedOnceAndDetaches) {
    TempDir dir;
    const std::string path = dir.path("out.txt");
    PlatformDouble os;
    os.onCloseStream = [](std::FILE*) -> ErrorNumber { return ErrorNumber{ENOSPC}; };
    File out(path, "w");
    File copy = out;
    // close() detaches `out` before it closes the record, so the failure cannot be raised again by
    // a second call, and the stream is closed just once.
    EXPECT_EQ(messageOf([&] { out.close(); }),
              "Could not close file `" + path + "' (No space left on device)");
    EXPECT_FALSE(copy.isOpen());
    EXPECT_NO_THROW(out.close());
    EXPECT_EQ(os.streamsClosed, 1);
}

// The destructor goes through the same close() but swallows what it throws; the count shows that
// the close was still attempted.
TEST(FileClose, ReleaseSwallowsACloseFailure) {
    TempDir dir;
    PlatformDouble os;
    os.onCloseStream = [](std::FILE*) -> ErrorNumber { return ErrorNumber{EIO}; };
    EXPECT_NO_THROW({ File out(dir.path("out.txt"), "w"); });
    EXPECT_EQ(os.streamsClosed, 1);
}

TEST(StandardError, OneFileThatStaysOpen) {
    File& first = standardError();
    EXPECT_EQ(&first, &standardError());
    {
        // The copy is not the last holder, so its release leaves the stream alone.
        const File copy = first;  // releasing a copy must not close it
    }
    EXPECT_TRUE(first.isOpen());
}

#ifndef _WIN32
// Opening a FIFO for reading can block until a writer appears, so a refusal has to come without
// waiting. The pipe's mode 0600 lets its owner read it, which means the error stems from the kind
// of file and not from its permissions.
TEST(FileOpen, OnlyRegularFilesAreReadSoNothingWaits) {
    TempDir dir;
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(messageOf([&] { File in(fifo, "rb"); }),
              "Cannot open file `" + fifo + "' in mode `rb' (Operation not permitted)");
    EXPECT_EQ(messageOf([&] { File in("/dev/null", "rb"); }),
              "Cannot open file `/dev/null' in mode `rb' (Operation not permitted)");
}
#endif

}  // namespace
}  // namespace mm
