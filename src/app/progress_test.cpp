/*
 * Checks what a watcher is told of a run and what its answer does, first on a bare ProgressWatch,
 * then through generateManifest and verifyTree over a small tree on disk. Where calls are counted,
 * time comes from a TestClock, so what falls due depends on the clock queries and not on the
 * machine's speed. A Recorder keeps the calls: the first is the start, the last the end, and those
 * between belong to files. Runs finish, fail, or are stopped by the watcher or the sink, and the
 * end must be told in each case.
 */
#include "app/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/manifest_reader.h"
#include "app/mod_directory.h"
#include "app/verifier.h"
#include "failure/failure.h"
#include "platform_double.h"
#include "temp_dir.h"
#include "tree_check.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;
using namespace std::chrono_literals;

// A clock that moves only when told, or by `step` at each query.
struct TestClock {
    // The function holds a pointer to this clock, so the clock must outlive the watch it is given
    // to. The step is added before the time is returned: with a step of 1s the first query gives
    // 1s, the second 2s.
    ProgressWatch::Now now() {
        return [this] { return at += step; };
    }
    ProgressWatch::Clock::time_point at{};
    std::chrono::milliseconds step{0};
};

// The path is copied because the one in the figures is a view of the watch's own buffer, which the
// next file overwrites. Read `path` here, not `figures.path`, once the call is over.
struct Told {
    ProgressFigures figures;
    std::optional<std::string> path;  // nothing where the figures had no data
};

// Records every call; answers false at call number `stopAt` (1 on).
struct Recorder {
    ProgressWatch::Watcher watcher() {
        return [this](const ProgressFigures& figures) {
            Told told{figures, std::nullopt};
            if (figures.path.data() != nullptr) told.path = std::string(figures.path);
            calls.push_back(told);
            // The call is stored before it is counted, so the first has number 1 and a `stopAt` of
            // 0 never stops a run.
            return calls.size() != stopAt;
        };
    }
    std::vector<Told> calls;
    std::size_t stopAt = 0;
};

TEST(ProgressWatch, ToldAtTheStartOnceAnIntervalAndOnceAtTheEnd) {
    for (const auto interval : {0ms, 10ms, 250ms}) {
        SCOPED_TRACE(interval.count());
        // The constructor turns an interval of zero into the default, so the test must step its
        // clock by that one.
        const auto every = interval == 0ms ? ProgressWatch::defaultInterval : interval;
        TestClock clock;
        Recorder recorder;
        ProgressWatch watch(recorder.watcher(), interval, clock.now());
        watch.start(77);
        watch.file("sub\\a.txt");
        watch.bytesRead(5);
        // With an interval of 10ms the start at 0 makes the next word due at 10. The clock stands
        // at 9 for fileDone, which stays silent, and at 10 for the next bytesRead, which is told
        // with both reads summed: 5 + 3 = 8.
        clock.at += every - 1ms;
        watch.fileDone();
        EXPECT_EQ(recorder.calls.size(), 1u) << "not due yet";
        clock.at += 1ms;
        watch.bytesRead(3);
        watch.end();
        // The first end() has cleared the running flag, so this one tells nothing and the count
        // stays at 3.
        watch.end();
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_EQ(recorder.calls[0].path, std::nullopt);
        EXPECT_EQ(recorder.calls[0].figures.bytesExpected, 77u);
        EXPECT_EQ(recorder.calls[1].path, "sub\\a.txt");
        EXPECT_EQ(recorder.calls[1].figures.bytesDone, 8u);
        EXPECT_EQ(recorder.calls[2].path, std::nullopt);
        EXPECT_EQ(recorder.calls[2].figures.filesDone, 1u);
    }
}

TEST(ProgressWatch, TheEndIsToldAfterAStopAndItsAnswerAndFailuresChangeNothing) {
    TestClock clock;
    clock.step = 1s;
    Recorder recorder;
    recorder.stopAt = 1;
    ProgressWatch watch(recorder.watcher(), 0ms, clock.now());
    // The watcher refuses the start, so the constructor throws and no destructor will run for the
    // object. The constructor must tell the end itself before it passes StopRun on, which makes
    // the second call.
    EXPECT_THROW(WatchedRun(&watch, 5), StopRun);
    EXPECT_EQ(recorder.calls.size(), 2u) << "the start, and the end";

    ProgressWatch raising([](const ProgressFigures& figures) -> bool {
        if (figures.filesDone == 1) throw Exception("told at the end");
        return true;
    });
    raising.start();
    raising.fileDone();
    // end() is noexcept, so an exception it failed to catch would terminate the test program.
    EXPECT_NO_THROW(raising.end());
}

// A mod whose files take one progress call each, and more for the big one:
// the clock moves past the interval at every query.
class Watched : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.write("mod/mod.ini", "[mod]\n");
        temp_.write("mod/a.txt", "alpha");
        temp_.write("mod/sub/big.bin", std::string(100000, 'b'));
        temp_.write("mod/sub/c.txt", "gamma");
        // A second a query is far beyond the default 10ms, so each time the watch asks whether it
        // is due, it is.
        clock_.step = 1s;
    }
    std::string dir() const { return temp_.path("mod"); }
    std::string manifest() const { return TempDir::read(temp_.path("mod/mod.manifest")); }

    // Written with a watch; the failure it ended with, if any.
    std::optional<std::string> write(Recorder& recorder) {
        ProgressWatch watch(recorder.watcher(), 0ms, clock_.now());
        try {
            generateManifest(ModDirectory(dir()), dir(), &watch);
        } catch (const Exception& failure) {
            return failure.message();
        } catch (const StopRun&) {
            // StopRun does not derive from Exception, so it needs its own handler. The fixed word
            // lets a test tell a stop from a failure's message.
            return "stopped";
        }
        return std::nullopt;
    }

    TempDir temp_;
    TestClock clock_;
};

// The sizes of the four files SetUp writes, in its order: 100016 bytes. The manifest, which lies
// in the same directory, is not part of the sum.
const std::uint64_t treeBytes = 6 + 5 + 100000 + 5;

TEST_F(Watched, TheWriterTellsEachFileAndTheEndOnEveryWayOut) {
    Recorder all;
    ASSERT_EQ(write(all), std::nullopt);
    const std::string whole = manifest();
    // The start, the end and one call for each of four files would make 6, so a greater count
    // means that some file was told more than once.
    ASSERT_GT(all.calls.size(), 6u);
    EXPECT_EQ(all.calls.front().path, std::nullopt);
    EXPECT_EQ(all.calls.front().figures.filesDone + all.calls.front().figures.bytesDone, 0u);
    EXPECT_EQ(all.calls.back().path, std::nullopt);
    EXPECT_EQ(all.calls.back().figures.filesDone, 4u);
    EXPECT_EQ(all.calls.back().figures.bytesDone, treeBytes);
    for (std::size_t i = 1; i + 1 < all.calls.size(); ++i) {
        ASSERT_TRUE(all.calls[i].path.has_value()) << i;
        // The tab after the path makes the match run to the end of the path's field, so a path cut
        // short would not pass.
        EXPECT_NE(whole.find(*all.calls[i].path + "\t"), std::string::npos) << *all.calls[i].path;
    }

    // Stopped at the start, on the way and at the last call before the end.
    const std::size_t total = all.calls.size();
    // Call numbers count from 1, so `total` is the end itself and `total - 1` the last call whose
    // answer can still stop the run. The clock moves by queries, which makes the count hold from
    // one run to the next.
    for (const std::size_t at : {std::size_t{1}, total / 2, total - 1}) {
        SCOPED_TRACE(at);
        PlatformDouble os;
        Recorder stopped;
        stopped.stopAt = at;
        EXPECT_EQ(write(stopped), "stopped");
        // The refused call is the last on the way, and the end adds one more.
        ASSERT_EQ(stopped.calls.size(), at + 1);
        const Told& end = stopped.calls.back();
        EXPECT_EQ(end.path, std::nullopt);
        EXPECT_EQ(end.figures.bytesDone, stopped.calls[at - 1].figures.bytesDone) << "the final figures";
        // StopRun must release open files and directory searches as it passes through the writer.
        EXPECT_EQ(os.streamsOpened, os.streamsClosed);
        EXPECT_EQ(os.searchesOpened, os.searchesClosed);
        // Searching backwards from position 0 can match only there, so this asks whether what the
        // stopped run left is a beginning of the whole manifest. An empty file would pass too.
        EXPECT_EQ(whole.rfind(manifest(), 0), 0u);
    }

    // The end's answer changes nothing.
    Recorder late;
    late.stopAt = total;
    EXPECT_EQ(write(late), std::nullopt);
    EXPECT_EQ(manifest(), whole);
}

TEST_F(Watched, AWriteThatFailsOnTheWayIsToldItsEnd) {
    std::error_code error;
    std::filesystem::create_symlink(temp_.path("mod/nowhere"), temp_.path("mod/sub/dangling"), error);
    // Creating a symbolic link can be refused by the system or the account, which says nothing
    // about the writer.
    if (error) GTEST_SKIP() << "no symbolic link here: " << error.message();
    Recorder recorder;
    ASSERT_NE(write(recorder), std::nullopt);
    ASSERT_GE(recorder.calls.size(), 2u);
    const Told& end = recorder.calls.back();
    EXPECT_EQ(end.path, std::nullopt);
    const std::string left = manifest();
    // The manifest has one line a file, so its line ends count the files written before the
    // failure, and the figures must agree.
    EXPECT_EQ(end.figures.filesDone, std::uint64_t(std::count(left.begin(), left.end(), '\n')));
}

// Stops at its first finding.
class StoppingSink : public FindingSink {
public:
    void found(Finding, std::string_view, const ReadFailure*) override { throw StopRun{}; }
};

TEST_F(Watched, TheCheckTellsEachFileMetAndTheEndOnEveryWayOut) {
    generateManifest(ModDirectory(dir()), dir());
    const Manifest manifest = readManifest(temp_.path("mod/mod.manifest"));
    // Written after the manifest was made, so no line lists it and the check has something to
    // report. That finding is what makes the stopping sink throw.
    temp_.write("mod/extra.txt", "x");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        Recorder recorder;
        ProgressWatch watch(recorder.watcher(), 0ms, clock_.now());
        testing::RecordedFindings recorded;
        StoppingSink stopping;
        // The two sinks are unrelated classes, so one branch is cast to their common base to give
        // the expression a type.
        FindingSink& sink = stopped ? static_cast<FindingSink&>(stopping) : recorded;
        if (stopped) {
            EXPECT_THROW(verifyTree(ModDirectory(dir()), dir(), manifest, sink, &watch), StopRun);
        } else {
            verifyTree(ModDirectory(dir()), dir(), manifest, sink, &watch);
        }
        ASSERT_GE(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls.front().figures.bytesExpected, treeBytes);
        EXPECT_EQ(recorder.calls.back().path, std::nullopt);
        std::vector<std::string> named;
        for (std::size_t i = 1; i + 1 < recorder.calls.size(); ++i) {
            ASSERT_TRUE(recorder.calls[i].path.has_value()) << i;
            named.push_back(*recorder.calls[i].path);
        }
        if (!stopped) {
            EXPECT_EQ(recorder.calls.back().figures.filesDone, 5u);
            // The extra file raises the files to 5 but adds none of its one byte: it is met and
            // told, yet its content does not count as read.
            EXPECT_EQ(recorder.calls.back().figures.bytesDone, treeBytes);
            EXPECT_NE(std::find(named.begin(), named.end(), "extra.txt"), named.end());
            EXPECT_NE(std::find(named.begin(), named.end(), "sub\\big.bin"), named.end());
        }
    }
}

}  // namespace
}  // namespace mm
