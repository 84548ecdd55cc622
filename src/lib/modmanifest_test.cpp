// The C interface, called as a launcher calls it: every function, every way
// a call ends, the callbacks, cancelling, and what is left open after.
#include "modmanifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digest/sha256_choice.h"
#include "lib/sized.h"
#include "path/path.h"
#include "text/utf.h"
#include "platform_double.h"
#include "temp_dir.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;

// A result handle for one test, freed after it.
class Result {
public:
    Result() { EXPECT_EQ(mm_result_new(&result_), MM_OK); }
    ~Result() { mm_result_free(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    mm_result* get() const { return result_; }
    std::string message() const {
        const char* text = nullptr;
        EXPECT_EQ(mm_result_message(result_, &text), MM_OK);
        return text;
    }
    mm_counts counts() const {
        mm_counts counts{};
        counts.size = sizeof counts;
        EXPECT_EQ(mm_result_counts(result_, &counts), MM_OK);
        return counts;
    }
    int exitStatus() const {
        int status = -1;
        EXPECT_EQ(mm_result_exit_status(result_, &status), MM_OK);
        return status;
    }

private:
    mm_result* result_ = nullptr;
};

// Calls a test's lambdas from the C callbacks.
struct Watchers {
    std::function<int(const mm_progress&)> progress;
    std::function<int(const mm_finding&)> finding;

    mm_options options() {
        mm_options made{};
        made.size = sizeof made;
        made.progress = [](void* context, const mm_progress* figures) {
            const auto& self = *static_cast<Watchers*>(context);
            return self.progress ? self.progress(*figures) : 0;
        };
        made.finding = [](void* context, const mm_finding* found) {
            const auto& self = *static_cast<Watchers*>(context);
            return self.finding ? self.finding(*found) : 0;
        };
        made.context = this;
        return made;
    }
};

// A mod of a few files in two folders, one of several chunks.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.write("mod/mod.ini", "[mod]\n");
        temp_.write("mod/a.txt", "alpha");
        temp_.write("mod/sub/b.txt", "beta");
        temp_.write("mod/sub/big.bin", std::string(100000, 'b'));
        for (int i = 0; i < 8; ++i)
            temp_.write("mod/many/f" + std::to_string(i), std::string(std::size_t(i) * 5000, 'f'));
    }

    std::string dir() const { return temp_.path("mod"); }
    std::string manifest() const { return TempDir::read(temp_.path("mod/mod.manifest")); }

    TempDir temp_;
};

TEST(LibraryVersion, TheVersionIsTheHeaders) {
    EXPECT_STREQ(mm_version(), MM_VERSION);
    EXPECT_EQ(mm_version_number(), MM_VERSION_NUMBER);
    EXPECT_EQ(MM_VERSION_NUMBER, MM_VERSION_MAJOR * 10000 + MM_VERSION_MINOR * 100 + MM_VERSION_PATCH);
    EXPECT_EQ(std::to_string(MM_VERSION_MAJOR) + "." + std::to_string(MM_VERSION_MINOR) + "." +
                  std::to_string(MM_VERSION_PATCH),
              MM_VERSION);
}

TEST(LibraryVersion, EachStatusHasItsNameAndText) {
    struct Case {
        mm_status status;
        const char* name;
        bool error;
    };
    const Case cases[] = {
        {MM_OK, "MM_OK", false},
        {MM_PASSED_OVER, "MM_PASSED_OVER", false},
        {MM_NOT_A_MOD, "MM_NOT_A_MOD", false},
        {MM_DIFFERS, "MM_DIFFERS", false},
        {MM_END, "MM_END", false},
        {MM_FAILED, "MM_FAILED", true},
        {MM_UNCHECKED, "MM_UNCHECKED", true},
        {MM_CANCELLED, "MM_CANCELLED", true},
        {MM_BAD_ARGUMENT, "MM_BAD_ARGUMENT", true},
        {MM_NO_MEMORY, "MM_NO_MEMORY", true},
        {MM_UNEXPECTED, "MM_UNEXPECTED", true},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(mm_status_name(c.status), c.name);
        EXPECT_EQ(MM_IS_ERROR(c.status), c.error);
        ASSERT_NE(mm_status_text(c.status), nullptr);
        texts.emplace_back(mm_status_text(c.status));
        EXPECT_NE(texts.back(), "unknown status");
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "two statuses, one text";
    for (const int none : {5, 63, 70, -1}) {
        EXPECT_STREQ(mm_status_name(static_cast<mm_status>(none)), "MM_UNKNOWN");
        EXPECT_STREQ(mm_status_text(static_cast<mm_status>(none)), "unknown status");
    }
}

TEST(LibraryCompressions, TheProcesssChoiceAsStaticText) {
    const char* text = mm_compressions();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string_view(text), sha256Compressions());
    EXPECT_TRUE(std::string_view(text).starts_with("SHA-256: ")) << text;
    EXPECT_EQ(mm_compressions(), text) << "the same text, made once";
}

TEST_F(Library, WriteEndsAsTheProgramDoesForOneArgument) {
    temp_.write("lone/readme.txt", "no marker");
    const Result result;
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.message(), "");
    EXPECT_EQ(result.counts().files_written, 12u);
    EXPECT_EQ(result.counts().checked, 0u);
    EXPECT_EQ(result.exitStatus(), 0);
    const std::string written = manifest();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 12);

    EXPECT_EQ(mm_write_manifest(temp_.path("lone").c_str(), nullptr, result.get()), MM_NOT_A_MOD);
    EXPECT_EQ(result.message(), "missing mod.ini");
    EXPECT_EQ(result.exitStatus(), 0);
    EXPECT_EQ(mm_write_manifest(temp_.path("lone/readme.txt").c_str(), nullptr, result.get()),
              MM_PASSED_OVER);
    EXPECT_EQ(mm_write_manifest(temp_.path("nothing").c_str(), nullptr, result.get()), MM_PASSED_OVER);
    EXPECT_EQ(result.message(), "");
    // Without a result, only the status.
    EXPECT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    EXPECT_EQ(manifest(), written);
}

TEST_F(Library, AFailureGivesTheProgramsMessage) {
    PlatformDouble os;
    os.onOpenInput = [this](std::string_view name, platform::Input& input,
                            platform::InputStatus& status) -> ErrorNumber {
        if (name == temp_.path("mod/a.txt")) return ErrorNumber{EACCES};
        return PlatformDouble::real().openInput(name, input, status);
    };
    const Result result;
    EXPECT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_FAILED);
    EXPECT_EQ(result.message(),
              "Cannot open file `" + temp_.path("mod/a.txt") + "' in mode `rb' (Permission denied)");
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_EQ(os.streamsOpened, os.streamsClosed);
}

TEST_F(Library, BadArgumentsGiveAStatusAndAMessage) {
    const Result result;
    EXPECT_EQ(mm_write_manifest(nullptr, nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.message(), "no directory given");
    EXPECT_EQ(mm_verify("m\xff", nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.message(), "m\\xff: the directory is not valid UTF-8");
    EXPECT_EQ(result.exitStatus(), 2);
    mm_manifest* manifest = nullptr;
    EXPECT_EQ(mm_manifest_open(nullptr, &manifest, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(manifest, nullptr);
    EXPECT_EQ(mm_manifest_open("x", nullptr, nullptr), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_manifest_next(nullptr, nullptr), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_result_message(nullptr, nullptr), MM_BAD_ARGUMENT);
    // A handle reused after a call refused its arguments holds that call's counts.
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(mm_verify(nullptr, nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.counts().files_written, 0u);
    EXPECT_EQ(mm_result_free(nullptr), MM_OK);
    EXPECT_EQ(mm_manifest_close(nullptr), MM_OK);
}

// A structure of a newer header: this one's with a member appended.
template <class T>
struct Newer {
    T known;
    std::uint64_t added;
};

TEST_F(Library, EachStructureIsTakenByTheSizeItsCallerSet) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const Result result;
    // Options: below 1.0's size refused, with the program's exit status; a
    // newer caller's, larger, taken as far as this build knows it.
    mm_options options{};
    options.size = offsetof(mm_options, keep_findings);
    EXPECT_EQ(mm_write_manifest(dir().c_str(), &options, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.message(), "mm_options.size is " + std::to_string(options.size) + ", below the " +
                                    std::to_string(FirstSize<mm_options>::value) +
                                    " of 1.0: set it to sizeof(mm_options)");
    EXPECT_EQ(result.exitStatus(), 1);
    EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.exitStatus(), 2);
    int calls = 0;
    Newer<mm_options> newer{};
    newer.known.size = sizeof newer;
    newer.known.progress = [](void* context, const mm_progress* progress) {
        ++*static_cast<int*>(context);
        return MM_HAS_MEMBER(progress, bytes_expected) && progress->size == sizeof(mm_progress) ? 0 : 1;
    };
    newer.known.context = &calls;
    newer.added = ~std::uint64_t{0};
    EXPECT_EQ(mm_verify(dir().c_str(), &newer.known, result.get()), MM_OK);
    EXPECT_GE(calls, 2);

    // What this build cannot do yet is refused, not passed over.
    const char* const listed[] = {"a.txt"};
    for (const auto& set : std::vector<std::function<void(mm_options&)>>{
             [](mm_options& o) { o.manifest_path = "x"; }, [](mm_options& o) { o.manifest_bytes = "x"; },
             [&listed](mm_options& o) { o.paths = listed; }}) {
        mm_options asked{};
        asked.size = sizeof asked;
        set(asked);
        EXPECT_EQ(mm_verify(dir().c_str(), &asked, result.get()), MM_BAD_ARGUMENT);
        EXPECT_NE(result.message().find("not supported"), std::string::npos) << result.message();
    }

    // Counts: filled up to the caller's size, what lies past this build's
    // structure zeroed; a size below 1.0's refused, the counts untouched.
    ASSERT_EQ(mm_verify(dir().c_str(), nullptr, result.get()), MM_OK);
    Newer<mm_counts> counts{};
    counts.known.size = sizeof counts;
    counts.added = 7;
    ASSERT_EQ(mm_result_counts(result.get(), &counts.known), MM_OK);
    EXPECT_EQ(counts.known.size, sizeof counts);
    EXPECT_EQ(counts.known.checked, 12u);
    EXPECT_EQ(counts.added, 0u);
    mm_counts small{};
    small.size = offsetof(mm_counts, unreadable);
    EXPECT_EQ(mm_result_counts(result.get(), &small), MM_BAD_ARGUMENT);
    EXPECT_EQ(small.checked, 0u);

    // A manifest's line likewise.
    mm_manifest* manifest = nullptr;
    ASSERT_EQ(mm_manifest_open(temp_.path("mod/mod.manifest").c_str(), &manifest, nullptr), MM_OK);
    mm_manifest_line line{};
    EXPECT_EQ(mm_manifest_next(manifest, &line), MM_BAD_ARGUMENT);
    line.size = sizeof line;
    EXPECT_EQ(mm_manifest_next(manifest, &line), MM_OK);
    mm_manifest* again = nullptr;
    ASSERT_EQ(mm_manifest_open(temp_.path("mod/mod.manifest").c_str(), &again, nullptr), MM_OK);
    mm_manifest_line first{};
    first.size = sizeof first;
    ASSERT_EQ(mm_manifest_next(again, &first), MM_OK);
    EXPECT_STREQ(line.path, first.path) << "the refused call took no line";
    mm_manifest_close(again);
    mm_manifest_close(manifest);
}

TEST_F(Library, VerifyGivesEachFindingWithItsPathItsBytesAndItsReason) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const Result result;
    EXPECT_EQ(mm_verify(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.counts().checked, 12u);
    EXPECT_EQ(result.counts().files_written, 0u);
    EXPECT_EQ(result.exitStatus(), 0);
    // The line the program prints for a tree walked: its summary.
    EXPECT_EQ(result.message(),
              dir() + ": 12 files checked, 0 changed, 0 missing, 0 extra, 0 unreadable; OK");

    temp_.write("mod/a.txt", "ALPHA");
    // A name a terminal could act on, where the system allows one.
    const std::string extra = nativePathStyle == PathStyle::posix ? "new\x01.txt" : "new.txt";
    const std::string shown = nativePathStyle == PathStyle::posix ? "new\\x01.txt" : "new.txt";
    temp_.write("mod/" + extra, "new");
    std::filesystem::remove(temp_.root() / "mod" / "sub" / "b.txt");
    struct Told {
        mm_finding_kind kind;
        std::string path, shown, reason;
        bool operator==(const Told&) const = default;
    };
    std::vector<Told> told;
    Watchers watchers;
    watchers.finding = [&told](const mm_finding& finding) {
        EXPECT_EQ(finding.size, sizeof finding);
        told.push_back({finding.kind, std::string(finding.path, finding.path_size), finding.shown,
                        finding.reason != nullptr ? finding.reason : "(none)"});
        return 0;
    };
    const mm_options options = watchers.options();
    EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), MM_DIFFERS);
    EXPECT_EQ(result.exitStatus(), 1);
    const mm_counts counts = result.counts();
    EXPECT_EQ(counts.changed + counts.missing + counts.extra, 3u);
    std::vector<Told> sorted = told;
    std::sort(sorted.begin(), sorted.end(), [](const Told& a, const Told& b) { return a.path < b.path; });
    EXPECT_EQ(sorted, (std::vector<Told>{{MM_CHANGED, "a.txt", "a.txt", "(none)"},
                                         {MM_EXTRA, extra, shown, "(none)"},
                                         {MM_MISSING, "sub\\b.txt", "sub\\b.txt", "(none)"}}));

    // What cannot be read comes with the program's reason.
    PlatformDouble os;
    os.onOpenInput = [this](std::string_view name, platform::Input& input,
                            platform::InputStatus& status) -> ErrorNumber {
        if (name == temp_.path("mod/sub/big.bin")) return ErrorNumber{EACCES};
        return PlatformDouble::real().openInput(name, input, status);
    };
    told.clear();
    EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), MM_UNCHECKED);
    EXPECT_EQ(result.exitStatus(), 2);
    const auto unreadable =
        std::find_if(told.begin(), told.end(), [](const Told& t) { return t.kind == MM_UNREADABLE; });
    ASSERT_NE(unreadable, told.end());
    EXPECT_EQ(unreadable->path, "sub\\big.bin");
    EXPECT_EQ(unreadable->reason, temp_.path("mod/sub/big.bin") + ": cannot be read (Permission denied)");
}

TEST_F(Library, ACheckBesideAWriteOfTheSameManifestGivesNoVerdict) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    // Checked from the writer's progress calls: at its start its manifest is
    // empty, at its end the lines are still in the stream's buffer; once
    // every file was extra, MM_DIFFERS.
    std::vector<std::string> during;
    Watchers watchers;
    watchers.progress = [&](const mm_progress&) {
        const Result result;
        const mm_status status = mm_verify(dir().c_str(), nullptr, result.get());
        during.push_back(std::string(mm_status_name(status)) + " " + result.message());
        return 0;
    };
    const mm_options options = watchers.options();
    ASSERT_EQ(mm_write_manifest(dir().c_str(), &options, nullptr), MM_OK);
    ASSERT_FALSE(during.empty());
    const std::string changed =
        "MM_UNCHECKED " + joinPath({dir(), "mod.manifest"}) + ": the manifest changed while it was checked";
    for (const std::string& verdict : during) EXPECT_EQ(verdict, changed);
    EXPECT_EQ(mm_verify(dir().c_str(), nullptr, nullptr), MM_OK);
}

TEST_F(Library, VerifyOfWhatIsNoModSaysWhy) {
    temp_.write("lone/readme.txt", "no marker");
    const Result result;
    EXPECT_EQ(mm_verify(temp_.path("lone").c_str(), nullptr, result.get()), MM_NOT_A_MOD);
    EXPECT_EQ(result.message(), temp_.path("lone") + ": not a mod directory (it holds no mod.ini)");
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(mm_verify(dir().c_str(), nullptr, result.get()), MM_UNCHECKED);  // no manifest yet
    EXPECT_NE(result.message().find("mod.manifest: cannot be read"), std::string::npos) << result.message();
}

// Progress at the start, on the way and at the end; cancelling at any call
// releases every handle and leaves the manifest as a failure there would.
TEST_F(Library, ProgressIsToldAndCancellingAtAnyCallEndsTheCall) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string whole = manifest();
    std::vector<mm_progress> calls;
    Watchers watchers;
    std::size_t stopAt = 0;  // 1-based; 0: never
    watchers.progress = [&](const mm_progress& figures) {
        calls.push_back(figures);
        // Slower than the interval, so every chance to tell is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        return calls.size() == stopAt ? 1 : 0;
    };
    const mm_options options = watchers.options();
    ASSERT_EQ(mm_write_manifest(dir().c_str(), &options, nullptr), MM_OK);
    ASSERT_GT(calls.size(), 4u);
    EXPECT_EQ(calls.front().files_done + calls.front().bytes_done, 0u);
    EXPECT_EQ(calls.back().files_done, 12u);
    EXPECT_EQ(calls.back().bytes_done, 100000u + 140000u + 6u + 5u + 4u);
    EXPECT_EQ(calls.back().bytes_expected, 0u);
    const std::size_t total = calls.size();
    for (const std::size_t at : {std::size_t{1}, total / 2, total}) {
        SCOPED_TRACE(at);
        PlatformDouble os;
        calls.clear();
        stopAt = at;
        const Result result;
        EXPECT_EQ(mm_write_manifest(dir().c_str(), &options, result.get()), MM_CANCELLED);
        EXPECT_EQ(calls.size(), at);
        EXPECT_EQ(os.streamsOpened, os.streamsClosed);
        EXPECT_EQ(os.searchesOpened, os.searchesClosed);
        EXPECT_EQ(os.directoriesOpened, os.directoriesClosed);
        const std::string left = manifest();
        if (at == 1) {
            EXPECT_EQ(left, "");
        } else if (at == total) {
            EXPECT_EQ(left, whole);
        }
        // The lines written so far are counted however the call ended.
        EXPECT_EQ(result.counts().files_written,
                  static_cast<std::uint64_t>(std::count(left.begin(), left.end(), '\n')));
        EXPECT_EQ(whole.rfind(left, 0), 0u) << "the lines before the stop, whole";
    }

    stopAt = 0;
    calls.clear();
    ASSERT_EQ(mm_verify(dir().c_str(), &options, nullptr), MM_OK);
    EXPECT_EQ(calls.back().bytes_expected, calls.back().bytes_done);
    EXPECT_EQ(calls.back().files_done, 12u);
    stopAt = calls.size() / 2;
    calls.clear();
    PlatformDouble os;
    EXPECT_EQ(mm_verify(dir().c_str(), &options, nullptr), MM_CANCELLED);
    EXPECT_EQ(os.streamsOpened, os.streamsClosed);
    EXPECT_EQ(os.searchesOpened, os.searchesClosed);
}

TEST_F(Library, AFindingCallbackMayStopTheCheck) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    temp_.write("mod/a.txt", "ALPHA");
    temp_.write("mod/sub/b.txt", "BETA");
    int findings = 0;
    Watchers watchers;
    watchers.finding = [&findings](const mm_finding&) { return ++findings; };
    const mm_options options = watchers.options();
    EXPECT_EQ(mm_verify(dir().c_str(), &options, nullptr), MM_CANCELLED);
    EXPECT_EQ(findings, 1);
}

#ifdef _WIN32
// The forms that take UTF-16 are the same calls on the same path; a lone
// surrogate is refused, shown as U+FFFD.
TEST_F(Library, TheWideFormsTakeThePathAsUtf16) {
    const std::string name = "mod-\xc3\xa9\xe4\xb8\xad";
    temp_.write(name + "/mod.ini", "[mod]\n");
    temp_.write(name + "/a.txt", "alpha");
    const std::u16string path = utf8ToUtf16(temp_.path(name));
    const auto* wide = reinterpret_cast<const wchar_t*>(path.c_str());
    const Result result;
    ASSERT_EQ(mm_write_manifest_w(wide, nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.counts().files_written, 2u);
    EXPECT_EQ(mm_verify_w(wide, nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.message(),
              temp_.path(name) + ": 2 files checked, 0 changed, 0 missing, 0 extra, 0 unreadable; OK");
    const std::u16string manifestPath = utf8ToUtf16(temp_.path(name + "/mod.manifest"));
    mm_manifest* manifest = nullptr;
    ASSERT_EQ(mm_manifest_open_w(reinterpret_cast<const wchar_t*>(manifestPath.c_str()), &manifest, nullptr),
              MM_OK);
    mm_manifest_close(manifest);

    const wchar_t lone[] = {L'm', static_cast<wchar_t>(0xDC00), L'\0'};
    EXPECT_EQ(mm_verify_w(lone, nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.message(), "m\xef\xbf\xbd: the directory is not valid UTF-16");
    EXPECT_EQ(result.exitStatus(), 2);
    EXPECT_EQ(mm_write_manifest_w(lone, nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.exitStatus(), 1);
    manifest = reinterpret_cast<mm_manifest*>(&manifest);  // whatever the caller left there
    EXPECT_EQ(mm_manifest_open_w(lone, &manifest, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(manifest, nullptr);
    EXPECT_EQ(result.message(), "m\xef\xbf\xbd: the manifest's path is not valid UTF-16");
}
#endif

// What a result gives as data: the failure's kind, number and path.
mm_error errorOf(const Result& result) {
    mm_error error{};
    error.size = sizeof error;
    EXPECT_EQ(mm_result_error(result.get(), &error), MM_OK);
    return error;
}

std::string pathOf(const mm_error& error) {
    return error.path != nullptr ? std::string(error.path, error.path_size) : "(none)";
}

TEST_F(Library, AWriteThatFailsPartWayCountsTheLinesItWroteAndSaysWhy) {
    // The 4th file opened is gone: the three before it are written whole.
    PlatformDouble os;
    int opened = 0;
    std::string failed;
    os.onOpenInput = [&](std::string_view name, platform::Input& input, platform::InputStatus& status) {
        if (++opened == 4) {
            failed = name;
            return ErrorNumber{ENOENT};
        }
        return PlatformDouble::real().openInput(name, input, status);
    };
    const Result result;
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_FAILED);
    EXPECT_EQ(result.counts().files_written, 3u);
    const std::string left = manifest();
    EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 3);
    const mm_error error = errorOf(result);
    EXPECT_EQ(error.kind, MM_ERROR_NOT_FOUND);
    EXPECT_EQ(error.system_error, ENOENT);
    EXPECT_EQ(pathOf(error), failed);
    EXPECT_EQ(result.message(), "Cannot open file `" + failed + "' in mode `rb' (No such file or directory)");

    // The next call on the handle leaves no failure behind.
    ASSERT_EQ(mm_verify(temp_.path("nothing").c_str(), nullptr, result.get()), MM_UNCHECKED);
    EXPECT_EQ(errorOf(result).kind, MM_ERROR_NOT_FOUND);
    EXPECT_EQ(pathOf(errorOf(result)), temp_.path("nothing"));
    os.onOpenInput = nullptr;
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(errorOf(result).kind, MM_ERROR_NONE);
    EXPECT_EQ(errorOf(result).path, nullptr);
}

TEST_F(Library, EachFailureOfACheckIsGivenAsData) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string manifestPath = temp_.path("mod/mod.manifest");
    const Result result;
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string directory;
        mm_error_kind kind;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a file", [] {}, temp_.path("mod/a.txt"), MM_ERROR_NOT_A_DIRECTORY, temp_.path("mod/a.txt")},
        {"a malformed manifest", [&] { temp_.write("mod/mod.manifest", "x\n"); }, dir(),
         MM_ERROR_MALFORMED_MANIFEST, manifestPath},
        {"no manifest", [&] { std::filesystem::remove(manifestPath); }, dir(), MM_ERROR_NOT_FOUND,
         manifestPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        ASSERT_EQ(mm_verify(c.directory.c_str(), nullptr, result.get()), MM_UNCHECKED);
        const mm_error error = errorOf(result);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(pathOf(error), c.path);
    }
    mm_manifest* manifest = nullptr;
    ASSERT_EQ(mm_manifest_open(manifestPath.c_str(), &manifest, result.get()), MM_FAILED);
    EXPECT_EQ(errorOf(result).kind, MM_ERROR_NOT_FOUND);
    EXPECT_EQ(errorOf(result).system_error, ENOENT);
    EXPECT_EQ(pathOf(errorOf(result)), manifestPath);
}

TEST_F(Library, FindingsAreKeptInTheResultOnRequestEachCountInItsOwnMember) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    std::filesystem::remove(temp_.root() / "mod" / "a.txt");
    temp_.write("mod/new1.txt", "1");
    temp_.write("mod/sub/new2.txt", "2");
    PlatformDouble os;
    os.onOpenInput = [this](std::string_view name, platform::Input& input,
                            platform::InputStatus& status) -> ErrorNumber {
        if (name == temp_.path("mod/sub/big.bin")) return ErrorNumber{EACCES};
        return PlatformDouble::real().openInput(name, input, status);
    };
    std::vector<std::string> told;
    Watchers watchers;
    watchers.finding = [&told](const mm_finding& finding) {
        told.emplace_back(finding.path, finding.path_size);
        return 0;
    };
    mm_options options = watchers.options();
    options.keep_findings = 1;
    const Result result;
    ASSERT_EQ(mm_verify(dir().c_str(), &options, result.get()), MM_UNCHECKED);
    const mm_counts counts = result.counts();
    EXPECT_EQ(counts.missing, 1u);
    EXPECT_EQ(counts.extra, 2u);
    EXPECT_EQ(counts.unreadable, 1u);
    EXPECT_EQ(counts.changed, 0u);
    // The first unreadable file's failure is the call's.
    const mm_error error = errorOf(result);
    EXPECT_EQ(error.kind, MM_ERROR_ACCESS_DENIED);
    EXPECT_EQ(error.system_error, EACCES);
    EXPECT_EQ(pathOf(error), temp_.path("mod/sub/big.bin"));

    std::size_t count = 0;
    ASSERT_EQ(mm_result_finding_count(result.get(), &count), MM_OK);
    ASSERT_EQ(count, 4u);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < count; ++i) {
        mm_finding finding{};
        finding.size = sizeof finding;
        ASSERT_EQ(mm_result_finding(result.get(), i, &finding), MM_OK);
        kept.emplace_back(finding.path, finding.path_size);
        if (finding.kind == MM_UNREADABLE) {
            EXPECT_EQ(finding.error_kind, MM_ERROR_ACCESS_DENIED);
            EXPECT_EQ(finding.system_error, EACCES);
            EXPECT_EQ(std::string(finding.reason),
                      temp_.path("mod/sub/big.bin") + ": cannot be read (Permission denied)");
        } else {
            EXPECT_EQ(finding.error_kind, MM_ERROR_NONE);
            EXPECT_EQ(finding.reason, nullptr);
        }
    }
    EXPECT_EQ(kept, told) << "kept as the callback was told, in order";
    mm_finding past{};
    past.size = sizeof past;
    EXPECT_EQ(mm_result_finding(result.get(), count, &past), MM_BAD_ARGUMENT);

    // Each call starts afresh: none kept from a call refused, nor unasked.
    EXPECT_EQ(mm_verify(nullptr, &options, result.get()), MM_BAD_ARGUMENT);
    ASSERT_EQ(mm_result_finding_count(result.get(), &count), MM_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(result.counts().missing, 0u);
    EXPECT_EQ(mm_verify(dir().c_str(), nullptr, result.get()), MM_UNCHECKED);
    ASSERT_EQ(mm_result_finding_count(result.get(), &count), MM_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(Library, AManifestReadLineByLine) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    mm_manifest* manifest = nullptr;
    const Result result;
    ASSERT_EQ(mm_manifest_open(temp_.path("mod/mod.manifest").c_str(), &manifest, result.get()), MM_OK);
    std::string lines;
    mm_manifest_line line{};
    line.size = sizeof line;
    while (mm_manifest_next(manifest, &line) == MM_OK) {
        EXPECT_EQ(std::strlen(line.path), line.path_size);
        lines +=
            std::string(line.path) + "\t" + std::to_string(line.file_size) + "\t" + line.digest_hex + "\r\n";
    }
    EXPECT_EQ(mm_manifest_next(manifest, &line), MM_END);
    EXPECT_EQ(mm_manifest_close(manifest), MM_OK);
    EXPECT_EQ(lines, this->manifest());

    temp_.write("bad.manifest", "a.txt\t5\tnot a digest\r\n");
    EXPECT_EQ(mm_manifest_open(temp_.path("bad.manifest").c_str(), &manifest, result.get()), MM_FAILED);
    EXPECT_EQ(manifest, nullptr);
    EXPECT_EQ(result.message().rfind(temp_.path("bad.manifest") + ":1: ", 0), 0u) << result.message();
    EXPECT_EQ(mm_manifest_open(temp_.path("none").c_str(), &manifest, result.get()), MM_FAILED);
    EXPECT_EQ(result.message(), temp_.path("none") + ": cannot be read (No such file or directory)");
}

}  // namespace
}  // namespace mm
