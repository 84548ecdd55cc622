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
#include <optional>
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
#ifdef _WIN32
    EXPECT_EQ(mm_verify("m\xff", nullptr, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(result.message(), "m\\xff: the directory is not valid UTF-8");
#else
    // A POSIX name is bytes: the system is asked, as the program asks it.
    EXPECT_EQ(mm_verify("m\xff", nullptr, result.get()), MM_UNCHECKED);
    EXPECT_EQ(result.message(), "m\\xff: No such file or directory");
#endif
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
    // empty, on the way the lines are still in the stream's buffer; once
    // every file was extra, MM_DIFFERS. At the end it is closed, whole.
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
    ASSERT_GE(during.size(), 2u);
    const std::string changed =
        "MM_UNCHECKED " + joinPath({dir(), "mod.manifest"}) + ": the manifest changed while it was checked";
    for (std::size_t i = 0; i + 1 < during.size(); ++i) EXPECT_EQ(during[i], changed);
    EXPECT_EQ(during.back().rfind("MM_OK ", 0), 0u) << during.back();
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

// Progress at the start and at the end with the final figures, on every way
// out; on the way each call names the file met. Cancelling releases every
// handle and leaves the manifest as a failure there would. (Every chance to
// tell, with a clock of their own, is the app's tests' to take.)
TEST_F(Library, ProgressIsToldAtTheStartAndTheEndOfEveryCall) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string whole = manifest();
    struct Call {
        mm_progress figures;
        std::optional<std::string> path;
    };
    std::vector<Call> calls;
    Watchers watchers;
    std::function<bool(const Call&)> stop = [](const Call&) { return false; };
    watchers.progress = [&](const mm_progress& figures) {
        EXPECT_EQ(figures.size, sizeof(mm_progress));
        Call call{figures, std::nullopt};
        if (figures.path != nullptr) call.path = std::string(figures.path, figures.path_size);
        calls.push_back(call);
        return stop(call) ? 1 : 0;
    };
    mm_options options = watchers.options();
    options.progress_interval_ms = 3600 * 1000;  // never due on the way
    const std::uint64_t bytes = 100000u + 140000u + 6u + 5u + 4u;
    for (const auto run : {mm_write_manifest, mm_verify}) {
        calls.clear();
        ASSERT_EQ(run(dir().c_str(), &options, nullptr), MM_OK);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].figures.files_done + calls[0].figures.bytes_done, 0u);
        EXPECT_EQ(calls[1].figures.files_done, 12u);
        EXPECT_EQ(calls[1].figures.bytes_done, bytes);
        EXPECT_EQ(calls[1].figures.bytes_expected, run == mm_verify ? bytes : 0u);
        for (const Call& call : calls) EXPECT_EQ(call.path, std::nullopt);
    }

    // Stopped at the start: the end follows, the manifest is there, empty.
    stop = [](const Call&) { return true; };
    for (const auto run : {mm_write_manifest, mm_verify}) {
        calls.clear();
        PlatformDouble os;
        const Result result;
        EXPECT_EQ(run(dir().c_str(), &options, result.get()), MM_CANCELLED);
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_EQ(os.streamsOpened, os.streamsClosed);
        EXPECT_EQ(os.searchesOpened, os.searchesClosed);
        EXPECT_EQ(os.directoriesOpened, os.directoriesClosed);
    }
    EXPECT_EQ(manifest(), "");

    // On the way: hashing 16 MiB takes longer than the shortest interval.
    // Stopped at the first call that names a file, a listed one.
    temp_.write("mod/sub/huge.bin", std::string(std::size_t{16} << 20, 'h'));
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string withHuge = manifest();
    options.progress_interval_ms = 1;
    stop = [](const Call& call) { return call.path.has_value(); };
    for (const auto run : {mm_write_manifest, mm_verify}) {
        ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
        calls.clear();
        PlatformDouble os;
        const Result result;
        EXPECT_EQ(run(dir().c_str(), &options, result.get()), MM_CANCELLED);
        ASSERT_GE(calls.size(), 3u);
        const Call& named = calls[calls.size() - 2];
        ASSERT_TRUE(named.path.has_value());
        EXPECT_NE(withHuge.find(*named.path + "\t"), std::string::npos) << *named.path;
        EXPECT_EQ(calls.back().path, std::nullopt);
        EXPECT_EQ(calls.back().figures.bytes_done, named.figures.bytes_done);
        EXPECT_EQ(os.streamsOpened, os.streamsClosed);
        const std::string left = manifest();
        // The lines written so far are counted however the call ended.
        if (run == mm_write_manifest) {
            EXPECT_EQ(result.counts().files_written,
                      static_cast<std::uint64_t>(std::count(left.begin(), left.end(), '\n')));
        }
        EXPECT_EQ(withHuge.rfind(left, 0), 0u) << "the lines before the stop, whole";
    }

    // Calls that end before the tree make none.
    calls.clear();
    temp_.write("lone/readme.txt", "no marker");
    EXPECT_EQ(mm_write_manifest(temp_.path("lone").c_str(), &options, nullptr), MM_NOT_A_MOD);
    EXPECT_EQ(mm_verify(temp_.path("lone").c_str(), &options, nullptr), MM_NOT_A_MOD);
    EXPECT_TRUE(calls.empty());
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

// Against a manifest named or given as bytes: the same findings as against
// the mod's own; its messages name it as given.
TEST_F(Library, VerifyAgainstAManifestByPathOrAsBytes) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string good = manifest();
    temp_.write("saved.manifest", good);
    temp_.write("mod/a.txt", "ALPHA");
    temp_.write("mod/mod.manifest", "");  // the mod's own, broken: not read
    std::vector<std::string> found;
    Watchers watchers;
    watchers.finding = [&found](const mm_finding& finding) {
        found.emplace_back(finding.path, finding.path_size);
        return 0;
    };
    const std::string saved = temp_.path("saved.manifest");
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory);
        mm_options options = watchers.options();
        if (inMemory) {
            options.manifest_bytes = good.data();
            options.manifest_size = good.size();
        } else {
            options.manifest_path = saved.c_str();
        }
        found.clear();
        const Result result;
        EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), MM_DIFFERS);
        EXPECT_EQ(found, std::vector<std::string>{"a.txt"});
        EXPECT_EQ(result.counts().checked, 12u);
    }
    const std::string broken = "a.txt\t5\r\n";
    const std::string none = temp_.path("none.manifest");
    struct Case {
        const char* path;
        const void* bytes;
        std::size_t size;
        mm_status status;
        std::string message;
        mm_error_kind kind = MM_ERROR_NONE;
        std::string errorPath = "(none)";  // bytes in memory have none
    };
    const std::vector<Case> cases = {
        {nullptr, broken.data(), broken.size(), MM_UNCHECKED,
         "(manifest bytes):1: the line does not hold a path, a size and a digest separated by two tabs",
         MM_ERROR_MALFORMED_MANIFEST},
        {none.c_str(), nullptr, 0, MM_UNCHECKED, none + ": cannot be read (No such file or directory)",
         MM_ERROR_NOT_FOUND, none},
        {saved.c_str(), good.data(), good.size(), MM_BAD_ARGUMENT,
         "a manifest given both by its path and as bytes"},
        {nullptr, nullptr, 3, MM_BAD_ARGUMENT, "no manifest bytes given for a size of 3"},
#ifdef _WIN32
        {"m\xff", nullptr, 0, MM_BAD_ARGUMENT, "m\\xff: the manifest's path is not valid UTF-8"},
#else
        {"m\xff", nullptr, 0, MM_UNCHECKED, "m\\xff: cannot be read (No such file or directory)",
         MM_ERROR_NOT_FOUND, "m\xff"},
#endif
        {nullptr, "", 0, MM_DIFFERS,
         dir() + ": 12 files checked, 0 changed, 0 missing, 12 extra, 0 unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mm_options options{};
        options.size = sizeof options;
        options.manifest_path = c.path;
        options.manifest_bytes = c.bytes;
        options.manifest_size = c.size;
        const Result result;
        EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), c.status);
        EXPECT_EQ(result.message(), c.message);
        EXPECT_EQ(result.exitStatus(), c.status == MM_DIFFERS ? 1 : 2);
        EXPECT_EQ(errorOf(result).kind, c.kind);
        EXPECT_EQ(pathOf(errorOf(result)), c.errorPath);
    }
}

// Only the listed paths: their findings alone, the counts of those files.
TEST_F(Library, VerifyOfSomeListedPathsOnly) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    temp_.write("mod/a.txt", "ALPHA");
    temp_.write("mod/many/f1", "changed, but not asked");
    std::filesystem::remove(temp_.path("mod/sub/b.txt"));
    temp_.write("mod/new.txt", "new");
    std::vector<std::string> found;
    Watchers watchers;
    watchers.finding = [&found](const mm_finding& finding) {
        found.push_back(std::to_string(finding.kind) + " " + std::string(finding.path, finding.path_size));
        return 0;
    };
    struct Case {
        std::vector<const char*> paths;
        mm_status status;
        std::vector<std::string> findings;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"sub/big.bin", "many\\f2"},
         MM_OK,
         {},
         dir() + ": 2 files checked, 0 changed, 0 missing, 0 extra, 0 unreadable; OK"},
        {{"a.txt", "sub/b.txt", "new.txt", "a.txt"},
         MM_DIFFERS,
         {"0 a.txt", "1 sub\\b.txt", "2 new.txt"},
         dir() + ": 3 files checked, 1 changed, 1 missing, 1 extra, 0 unreadable"},
        {{}, MM_OK, {}, dir() + ": 0 files checked, 0 changed, 0 missing, 0 extra, 0 unreadable; OK"},
        {{"../mod/a.txt"},
         MM_BAD_ARGUMENT,
         {},
         "../mod/a.txt: the path has an empty, \".\" or \"..\" component"},
        {{"mod.manifest"},
         MM_BAD_ARGUMENT,
         {},
         "mod.manifest: the path is reserved (mod.manifest or mod.version)"},
        {{"/etc/passwd"},
         MM_BAD_ARGUMENT,
         {},
         "/etc/passwd: the path is not relative (it starts with a separator)"},
        {{nullptr}, MM_BAD_ARGUMENT, {}, "no path given at position 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mm_options options = watchers.options();
        // Paths given, none among them: nothing checked (NULL is the whole tree).
        static const char* const noPath = nullptr;
        options.paths = c.paths.empty() ? &noPath : c.paths.data();
        options.path_count = c.paths.size();
        found.clear();
        const Result result;
        EXPECT_EQ(mm_verify(dir().c_str(), &options, result.get()), c.status);
        EXPECT_EQ(found, c.findings);
        EXPECT_EQ(result.message(), c.message);
    }
}

TEST_F(Library, HashOneFileGivesTheWritersLine) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const std::string written = manifest();
    const std::string big = temp_.path("mod/sub/big.bin");
    mm_manifest_line line{};
    line.size = sizeof line;
    const Result result;
    ASSERT_EQ(mm_hash_file(big.c_str(), &line, result.get()), MM_OK);
    EXPECT_EQ(line.path, big.c_str() + big.size() - 7) << "the end of the path given";
    EXPECT_EQ(line.path_size, 7u);
    const std::string text =
        std::string(line.path) + "\t" + std::to_string(line.file_size) + "\t" + line.digest_hex;
    EXPECT_NE(written.find("sub\\" + text + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(line.digest[0], std::stoi(std::string(line.digest_hex, 2), nullptr, 16));

    const std::string none = temp_.path("mod/none");
    EXPECT_EQ(mm_hash_file(none.c_str(), &line, result.get()), MM_FAILED);
    EXPECT_EQ(result.message(), "Cannot open file `" + none + "' in mode `rb' (No such file or directory)");
    EXPECT_EQ(errorOf(result).kind, MM_ERROR_NOT_FOUND);
    EXPECT_EQ(errorOf(result).system_error, ENOENT);
    EXPECT_EQ(pathOf(errorOf(result)), none);
    EXPECT_EQ(mm_hash_file(nullptr, &line, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_hash_file(big.c_str(), nullptr, nullptr), MM_BAD_ARGUMENT);
#ifdef _WIN32
    EXPECT_EQ(mm_hash_file("x\xff", &line, result.get()), MM_BAD_ARGUMENT);
#else
    // A POSIX name is bytes, taken; but one no line could hold is refused
    // as the writer refuses it.
    temp_.write("mod/f\xff", "d");
    EXPECT_EQ(mm_hash_file(temp_.path("mod/f\xff").c_str(), &line, result.get()), MM_FAILED);
    EXPECT_EQ(result.message(), temp_.path("mod/f") + "\\xff: file name is not valid UTF-8");
    EXPECT_EQ(errorOf(result).kind, MM_ERROR_NAME_REFUSED);
#endif
    // A line of a size below 1.0's is refused, and one of a later, larger
    // size filled up to this build's members.
    line.size = sizeof(std::size_t);
    EXPECT_EQ(mm_hash_file(big.c_str(), &line, result.get()), MM_BAD_ARGUMENT);
    struct Later {
        mm_manifest_line line;
        std::uint64_t more;
    } later{};
    later.line.size = sizeof later;
    later.more = 7;
    ASSERT_EQ(mm_hash_file(big.c_str(), &later.line, result.get()), MM_OK);
    EXPECT_EQ(later.line.size, sizeof later);
    EXPECT_EQ(later.line.path_size, 7u);
    EXPECT_EQ(later.more, 0u) << "a member this build does not know reads as absent";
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
