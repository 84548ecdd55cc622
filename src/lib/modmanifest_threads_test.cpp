// Calls of the C interface on several threads at once give what the same
// calls one after another give: they share no state. The test command runs
// this under ThreadSanitizer too (preset tsan), which fails on any race.
#include "modmanifest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace mm {
namespace {

using testing::TempDir;

// Runs the C interface's write, verify and manifest reading first alone and then on several
// threads, and compares what came out. Each call gathers its status, message, counts, findings and
// manifest text into an Outcome of its own, which the callbacks fill through their context
// pointer. The fixture lays out two mods on disk, and the tests take the lone results as the
// expected ones for three rounds of simultaneous calls.
struct Outcome {
    mm_status status = MM_OK;
    std::string message;
    mm_counts counts{};
    std::vector<std::string> findings;
    std::uint64_t progressCalls = 0;
    std::string manifest;

    // progressCalls is left out, so two runs that differ only in how often progress was told still
    // count as equal.
    bool operator==(const Outcome& other) const {
        return status == other.status && message == other.message &&
               counts.files_written == other.counts.files_written && counts.checked == other.counts.checked &&
               counts.changed == other.counts.changed && findings == other.findings &&
               manifest == other.manifest;
    }
};

mm_options optionsFor(Outcome& outcome) {
    mm_options callbacks{};
    callbacks.size = sizeof callbacks;
    // The lambdas capture nothing, as only then do they convert to plain C function pointers; the
    // Outcome reaches them through `context` instead. It must therefore stay at its address until
    // the run returns.
    callbacks.progress = [](void* context, const mm_progress*) {
        ++static_cast<Outcome*>(context)->progressCalls;
        return 0;
    };
    callbacks.finding = [](void* context, const mm_finding* finding) {
        static_cast<Outcome*>(context)->findings.emplace_back(finding->path, finding->path_size);
        return 0;
    };
    callbacks.context = &outcome;
    return callbacks;
}

Outcome finished(mm_status status, mm_result* result, Outcome outcome) {
    outcome.status = status;
    const char* message = nullptr;
    mm_result_message(result, &message);
    // Copied into a string here, because the caller frees the result right after.
    outcome.message = message;
    outcome.counts.size = sizeof outcome.counts;
    mm_result_counts(result, &outcome.counts);
    return outcome;
}

// One call of `run` on `dir` with a result handle of its own.
Outcome called(mm_status (*run)(const char*, const mm_options*, mm_result*), const std::string& dir) {
    mm_result* result = nullptr;
    mm_result_new(&result);
    Outcome outcome;
    const mm_options options = optionsFor(outcome);
    const mm_status status = run(dir.c_str(), &options, result);
    // The run is over by now, so no callback writes to `outcome` while it is moved out and
    // assigned back.
    outcome = finished(status, result, std::move(outcome));
    mm_result_free(result);
    return outcome;
}

Outcome written(const std::string& dir) {
    Outcome outcome = called(mm_write_manifest, dir);
    // Read back from disk, so that equality covers the manifest's text and not just what the call
    // reported.
    outcome.manifest = TempDir::read(dir + "/mod.manifest");
    return outcome;
}

Outcome checked(const std::string& dir) { return called(mm_verify, dir); }

// Puts each manifest line into `findings` as path, space and digest, so that the order of lines is
// compared too.
Outcome lines(const std::string& manifest) {
    Outcome outcome;
    mm_manifest* read = nullptr;
    outcome.status = mm_manifest_open(manifest.c_str(), &read, nullptr);
    mm_manifest_line line{};
    line.size = sizeof line;
    while (read != nullptr && mm_manifest_next(read, &line) == MM_OK) {
        outcome.findings.emplace_back(std::string(line.path) + " " + line.digest_hex);
    }
    mm_manifest_close(read);
    return outcome;
}

// Two mods of files of many sizes, one with a file changed after its manifest.
class LibraryThreads : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* mod : {"one", "two"}) {
            temp_.write(std::string(mod) + "/mod.ini", mod);
            for (int i = 0; i < 40; ++i) {
                // Sizes run from 3 bytes (i = 0) to 66303 (i = 39). For i = 5 this writes d1/f5
                // with 8503 times 'f'.
                temp_.write(std::string(mod) + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                            std::string(std::size_t(i) * 1700 + 3, static_cast<char>('a' + i % 26)));
            }
        }
    }

    std::string one() const { return temp_.path("one"); }
    std::string two() const { return temp_.path("two"); }

    TempDir temp_;
};

TEST_F(LibraryThreads, TwoModsWrittenAtOnceAsOneAfterTheOther) {
    const Outcome aloneOne = written(one());
    const Outcome aloneTwo = written(two());
    ASSERT_EQ(aloneOne.status, MM_OK);
    // From here on each mod already holds the manifest of the run before, and the outcome must
    // still equal that of the first write.
    for (int round = 0; round < 3; ++round) {
        Outcome atOnceOne;
        Outcome atOnceTwo;
        std::thread first([&] { atOnceOne = written(one()); });
        std::thread second([&] { atOnceTwo = written(two()); });
        first.join();
        second.join();
        EXPECT_EQ(atOnceOne, aloneOne);
        EXPECT_EQ(atOnceTwo, aloneTwo);
    }
}

TEST_F(LibraryThreads, OneModVerifiedTwiceAtOnceAndItsManifestReadAtOnce) {
    ASSERT_EQ(written(one()).status, MM_OK);
    // Must come after the manifest is written: a manifest made later would record the new content
    // and leave nothing to find.
    temp_.write("one/d1/f5", "changed");
    const Outcome alone = checked(one());
    ASSERT_EQ(alone.status, MM_DIFFERS);
    // The finding's path has a backslash, though the file was written with a slash.
    ASSERT_EQ(alone.findings, std::vector<std::string>{"d1\\f5"});
    const Outcome aloneLines = lines(one() + "/mod.manifest");
    for (int round = 0; round < 3; ++round) {
        // Sized before the threads start, so the vector never reallocates under them; each thread
        // assigns only its own element.
        std::vector<Outcome> atOnce(4);
        std::vector<std::thread> threads;
        threads.emplace_back([&] { atOnce[0] = checked(one()); });
        threads.emplace_back([&] { atOnce[1] = checked(one()); });
        threads.emplace_back([&] { atOnce[2] = lines(one() + "/mod.manifest"); });
        threads.emplace_back([&] { atOnce[3] = lines(one() + "/mod.manifest"); });
        // The comparisons below may read the outcomes only once all four threads have ended.
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(atOnce[0], alone);
        EXPECT_EQ(atOnce[1], alone);
        EXPECT_EQ(atOnce[2], aloneLines);
        EXPECT_EQ(atOnce[3], aloneLines);
    }
}

}  // namespace
}  // namespace mm
