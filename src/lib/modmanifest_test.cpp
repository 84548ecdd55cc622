// The C interface, called as a launcher calls it: every function, every way
// a call ends, the callbacks, cancelling, and what is left open after.
#include "modmanifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "path/path.h"
#include "platform_double.h"
#include "temp_dir.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;

// A status's name, or "?".
const char* mm_status_name_or(mm_status status) {
    const char* name = "?";
    (void)mm_status_name(status, &name);
    return name;
}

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

    mm_options callbacks() {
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

TEST(LibraryVersion, VersionAndStatusNames) {
    const char* version = nullptr;
    ASSERT_EQ(mm_version(&version), MM_OK);
    const std::string text = version;
    EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 2) << text;
    const char* name = nullptr;
    ASSERT_EQ(mm_status_name(MM_CANCELLED, &name), MM_OK);
    EXPECT_STREQ(name, "MM_CANCELLED");
    EXPECT_EQ(mm_status_name(static_cast<mm_status>(MM_UNEXPECTED + 1), &name), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_version(nullptr), MM_BAD_ARGUMENT);
}

TEST_F(Library, WriteEndsAsTheProgramDoesForOneArgument) {
    temp_.write("lone/readme.txt", "no marker");
    const Result result;
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.message(), "");
    EXPECT_EQ(result.counts().files, 12u);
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
    EXPECT_EQ(mm_result_free(nullptr), MM_OK);
    EXPECT_EQ(mm_manifest_close(nullptr), MM_OK);
}

TEST_F(Library, VerifyGivesEachFindingWithItsPathItsBytesAndItsReason) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    const Result result;
    EXPECT_EQ(mm_verify(dir().c_str(), nullptr, result.get()), MM_OK);
    EXPECT_EQ(result.counts().files, 12u);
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
        told.push_back({finding.kind, std::string(finding.path, finding.path_size), finding.shown,
                        finding.reason != nullptr ? finding.reason : "(none)"});
        return 0;
    };
    const mm_options callbacks = watchers.callbacks();
    EXPECT_EQ(mm_verify(dir().c_str(), &callbacks, result.get()), MM_DIFFERS);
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
    EXPECT_EQ(mm_verify(dir().c_str(), &callbacks, result.get()), MM_UNCHECKED);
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
        during.push_back(std::string(mm_status_name_or(status)) + " " + result.message());
        return 0;
    };
    const mm_options callbacks = watchers.callbacks();
    ASSERT_EQ(mm_write_manifest(dir().c_str(), &callbacks, nullptr), MM_OK);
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
    mm_options options = watchers.callbacks();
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
            EXPECT_EQ(result.counts().files,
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
    const mm_options callbacks = watchers.callbacks();
    EXPECT_EQ(mm_verify(dir().c_str(), &callbacks, nullptr), MM_CANCELLED);
    EXPECT_EQ(findings, 1);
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
        mm_options options = watchers.callbacks();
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
        EXPECT_EQ(result.counts().files, 12u);
    }
    const std::string broken = "a.txt\t5\r\n";
    const std::string none = temp_.path("none.manifest");
    struct Case {
        const char* path;
        const void* bytes;
        std::size_t size;
        mm_status status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {nullptr, broken.data(), broken.size(), MM_UNCHECKED,
         "(manifest bytes):1: the line does not hold a path, a size and a digest separated by two tabs"},
        {none.c_str(), nullptr, 0, MM_UNCHECKED, none + ": cannot be read (No such file or directory)"},
        {saved.c_str(), good.data(), good.size(), MM_BAD_ARGUMENT,
         "a manifest given both by its path and as bytes"},
        {nullptr, nullptr, 3, MM_BAD_ARGUMENT, "no manifest bytes given for a size of 3"},
        {"m\xff", nullptr, 0, MM_BAD_ARGUMENT, "m\\xff: the manifest's path is not valid UTF-8"},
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
        mm_options options = watchers.callbacks();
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
    const Result result;
    ASSERT_EQ(mm_hash_file(big.c_str(), &line, result.get()), MM_OK);
    EXPECT_EQ(line.path, big.c_str() + big.size() - 7) << "the end of the path given";
    EXPECT_EQ(line.path_size, 7u);
    const std::string text =
        std::string(line.path) + "\t" + std::to_string(line.size) + "\t" + line.digest_hex;
    EXPECT_NE(written.find("sub\\" + text + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(line.digest[0], std::stoi(std::string(line.digest_hex, 2), nullptr, 16));

    const std::string none = temp_.path("mod/none");
    EXPECT_EQ(mm_hash_file(none.c_str(), &line, result.get()), MM_FAILED);
    EXPECT_EQ(result.message(), "Cannot open file `" + none + "' in mode `rb' (No such file or directory)");
    EXPECT_EQ(mm_hash_file(nullptr, &line, result.get()), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_hash_file(big.c_str(), nullptr, nullptr), MM_BAD_ARGUMENT);
    EXPECT_EQ(mm_hash_file("x\xff", &line, result.get()), MM_BAD_ARGUMENT);
}

TEST_F(Library, AManifestReadLineByLine) {
    ASSERT_EQ(mm_write_manifest(dir().c_str(), nullptr, nullptr), MM_OK);
    mm_manifest* manifest = nullptr;
    const Result result;
    ASSERT_EQ(mm_manifest_open(temp_.path("mod/mod.manifest").c_str(), &manifest, result.get()), MM_OK);
    std::string lines;
    mm_manifest_line line{};
    while (mm_manifest_next(manifest, &line) == MM_OK) {
        EXPECT_EQ(std::strlen(line.path), line.path_size);
        lines += std::string(line.path) + "\t" + std::to_string(line.size) + "\t" + line.digest_hex + "\r\n";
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
