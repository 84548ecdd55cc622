/*
 * Exercises verifyTree and verifyPaths on a real temporary mod directory, comparing the findings
 * and counts with those expected. A test first builds the tree and its manifest, then changes
 * files on disk, or installs hooks on a PlatformDouble that fail, reorder or record single calls
 * and pass the others to the real platform. The tree has to be complete before a double is made,
 * so that the hooks act on the check and not on the setup. A recorder keeps each finding as its
 * name and relative path, beside the messages and failure data of unreadable ones.
 */
#include "app/verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/mod_directory.h"
#include "fs/errno_failure.h"
#include "fs/file_failure.h"
#include "fs/system_text.h"
#include "platform_double.h"
#include "system_codes.h"
#include "temp_dir.h"
#include "tree_check.h"

namespace mm {
namespace {

using testing::generateManifest;
using testing::PlatformDouble;
using testing::TempDir;
using testing::verifyTree;
using Recorder = testing::RecordedFindings;

using testing::accessDenied;

// A small mod with its manifest just written.
struct Mod {
    // The manifest is generated last, so it lists exactly these four files. A test that writes or
    // removes something later creates a difference from it.
    Mod() {
        temp.write("mod/mod.ini", "[mod]\n");
        temp.write("mod/a.txt", "alpha");
        temp.write("mod/sub/b.txt", "beta");
        temp.write("mod/sub/c.txt", "gamma");
        generateManifest(dir());
    }

    std::string dir() const { return temp.path("mod"); }
    // The full path as a string, in the form the platform hooks receive and the messages show;
    // `relative` uses '/' between components.
    std::string path(std::string_view relative) const { return temp.path("mod/" + std::string(relative)); }
    // The same place as a filesystem path, for the removals and renames that std::filesystem does.
    std::filesystem::path at(std::string_view relative) const { return temp.root() / "mod" / relative; }
    void write(std::string_view relative, std::string_view bytes) const {
        temp.write("mod/" + std::string(relative), bytes);
    }

    // Reads the manifest from disk on each call and leaves the tree alone, so one Mod can be
    // verified repeatedly under different faults.
    VerifyCounts verify(Recorder& recorder) const {
        return verifyTree(dir(), readManifest(path("mod.manifest")), recorder);
    }

    TempDir temp;
};

// The manifest's own file lies in the directory too, yet it is neither extra nor counted: checked
// is 4 for mod.ini, a.txt, sub/b.txt and sub/c.txt.
TEST(VerifyTree, AFreshlyWrittenTreeMatches) {
    const Mod mod;
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    EXPECT_TRUE(counts.matches());
    EXPECT_EQ(counts.checked, 4U);
    EXPECT_TRUE(recorder.findings.empty());
    EXPECT_TRUE(recorder.messages.empty());
}

// One edit to a fresh mod and the findings it must give.
struct Change {
    std::string name;
    std::function<void(const Mod&)> make;
    std::vector<std::string> findings;  // sorted
};

TEST(VerifyTree, EachChangeIsFound) {
    // Decides what the letter case row expects: on Windows the renamed file still matches its
    // line, elsewhere it is one extra file and one missing.
    const bool windows = nativePathStyle == PathStyle::windows;
    // The first two rows take different routes to "changed". "alpHa" has the 5 bytes listed for
    // "alpha", so only the digest can tell; "be" has 2 bytes against 4, so the size alone settles
    // it.
    const std::vector<Change> cases = {
        {"same size, other bytes", [](auto& m) { m.write("a.txt", "alpHa"); }, {"changed a.txt"}},
        {"truncated", [](auto& m) { m.write("sub/b.txt", "be"); }, {"changed sub\\b.txt"}},
        {"added", [](auto& m) { m.write("sub/new.txt", ""); }, {"extra sub\\new.txt"}},
        {"removed", [](auto& m) { std::filesystem::remove(m.at("sub/c.txt")); }, {"missing sub\\c.txt"}},
        {"file now a folder",
         [](auto& m) {
             // The file has to go before a folder can take its name. The folder does not stand in
             // for the file: the line a.txt stays unmatched and is missing, while the file inside
             // is extra.
             std::filesystem::remove(m.at("a.txt"));
             m.write("a.txt/inner", "x");
         },
         {"extra a.txt\\inner", "missing a.txt"}},
        {"letter case", [](auto& m) { std::filesystem::rename(m.at("sub/b.txt"), m.at("sub/B.txt")); },
         windows ? std::vector<std::string>{}
                 : std::vector<std::string>{"extra sub\\B.txt", "missing sub\\b.txt"}},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mod for each case, so that no change carries over into the next.
        const Mod mod;
        c.make(mod);
        Recorder recorder;
        const VerifyCounts counts = mod.verify(recorder);
        // Compared sorted because the walk follows the folder listing's order, and lines that no
        // file matched are reported only after the walk.
        EXPECT_EQ(recorder.sortedFindings(), c.findings);
        EXPECT_EQ(counts.matches(), c.findings.empty());
        // A changed, added or removed file is never an unreadable one.
        EXPECT_EQ(counts.unreadable, 0U);
    }
}

#ifndef _WIN32
// If B.txt comes first it matches the unseen line sub\b.txt, but isSpeltOnDisk finds b.txt under
// the line's exact spelling and leaves the line to it. If b.txt comes first the line is already
// seen when B.txt arrives. Either way B.txt is the extra one.
TEST(VerifyTree, TwoFilesOnDiskNeverMatchOneLineAndTheOneSpeltAsTheLineTakesIt) {
    // Read in Windows style, both spellings are of the form of one line, but
    // the line is the file's spelt as it is, whichever the walk meets first.
    for (const bool upperFirst : {true, false}) {
        SCOPED_TRACE(upperFirst ? "B.txt listed first" : "b.txt listed first");
        const Mod mod;
        // Its content differs from that of b.txt, so if it took the line the finding would be
        // "changed" and not "extra".
        mod.write("sub/B.txt", "other content");
        PlatformDouble platform;
        // Each folder's entries in byte order, or the reverse.
        std::map<platform::Search, std::vector<platform::FindRecord>> held;
        // The first call for a search reads the whole real listing into `held`; that call and the
        // later ones hand out one record each.
        platform.onFindNext = [&](platform::Search search, platform::FindRecord& record) -> SystemCode {
            // `fresh` is true only when this search has no listing held yet.
            auto [listing, fresh] = held.try_emplace(search);
            if (fresh) {
                for (platform::FindRecord found;;) {
                    if (const SystemCode error = PlatformDouble::real().findNext(search, found)) return error;
                    // An empty name without an error marks the end of a listing.
                    if (found.name.empty()) break;
                    listing->second.push_back(found);
                }
                // Records are taken from the back, so the sort is the reverse of the order wanted.
                // With upperFirst the names descend, which leaves B.txt behind b.txt in the vector
                // and hands it out first, since 'B' is the smaller byte.
                std::sort(listing->second.begin(), listing->second.end(), [&](const auto& a, const auto& b) {
                    return upperFirst ? a.name > b.name : a.name < b.name;
                });
            }
            // The entry is dropped at the end of the listing, so a later search that gets the same
            // handle value starts with a listing of its own.
            if (listing->second.empty()) {
                held.erase(listing);
                record.name.clear();
                return {};
            }
            record = listing->second.back();
            listing->second.pop_back();
            return {};
        };
        Recorder recorder;
        const VerifyCounts counts =
            verifyTree(mod.dir(), readManifest(mod.path("mod.manifest"), PathStyle::windows), recorder);
        EXPECT_EQ(recorder.findings, std::vector<std::string>{"extra sub\\B.txt"});
        EXPECT_EQ(counts.extra, 1U);
        // The four listed files and the extra sub/B.txt.
        EXPECT_EQ(counts.checked, 5U);
    }
}
#endif

// a.txt now has 13 bytes where the manifest lists 5, so it must be reported as changed from its
// size, without one read call.
TEST(VerifyTree, ASizeThatDiffersIsReportedWithoutReadingTheFile) {
    const Mod mod;
    mod.write("a.txt", "alpha, longer");
    PlatformDouble platform;
    // Reads are given a handle and no name, so each successful open notes which file the handle
    // stands for. A handle used again simply takes the newer name.
    std::map<PlatformDouble::Input, std::string> names;
    std::vector<std::string> read;
    platform.onOpenInput = [&](std::string_view name, PlatformDouble::Input& input,
                               PlatformDouble::InputStatus& status) {
        const ErrorNumber error = PlatformDouble::real().openInput(name, input, status);
        if (!error) names[input] = std::string(name);
        return error;
    };
    platform.onReadInput = [&](PlatformDouble::Input input, std::span<std::uint8_t> buffer,
                               std::size_t& got) {
        read.push_back(names[input]);
        return PlatformDouble::real().readInput(input, buffer, got);
    };
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    EXPECT_EQ(recorder.findings, std::vector<std::string>{"changed a.txt"});
    EXPECT_EQ(counts.changed, 1U);
    // Only reads are counted: the file may be opened, but its content must not be asked for.
    EXPECT_EQ(std::count(read.begin(), read.end(), mod.path("a.txt")), 0);
    // Shows that the hook does see reads, without which the zero above would prove nothing. The
    // number of reads per file is left open.
    EXPECT_GE(std::count(read.begin(), read.end(), mod.path("sub/b.txt")), 1);
    // A file opened and then dropped because of its size must be closed as well.
    EXPECT_EQ(platform.streamsOpened, platform.streamsClosed);
}

TEST(VerifyTree, AnUnreadableFileIsReportedAndTheRestStillChecked) {
    const Mod mod;
    // Same length as "gamma", so this change is found only if the file is really read and digested
    // despite the failure of a.txt.
    mod.write("sub/c.txt", "GAMMA");
    PlatformDouble platform;
    platform.onOpenInput = [&mod](std::string_view name, PlatformDouble::Input& input,
                                  PlatformDouble::InputStatus& status) -> ErrorNumber {
        if (name == mod.path("a.txt")) return ErrorNumber{EACCES};
        return PlatformDouble::real().openInput(name, input, status);
    };
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    EXPECT_EQ(recorder.sortedFindings(),
              (std::vector<std::string>{"changed sub\\c.txt", "unreadable a.txt"}));
    // The message names the full path on disk, while the finding names the path relative to the
    // mod.
    EXPECT_EQ(recorder.messages, std::vector<std::string>{mod.path("a.txt") + ": cannot be read (" +
                                                          std::string(errnoText(ErrorNumber{EACCES})) + ")"});
    EXPECT_EQ(counts.unreadable, 1U);
    EXPECT_EQ(counts.checked, 4U);  // found on disk, read or not
    EXPECT_EQ(platform.streamsOpened, platform.streamsClosed);
}

// What a launcher acts on comes with the finding: the kind, the system's
// number and the path the message names.
TEST(VerifyTree, AnUnreadableFindingCarriesItsFailureAsData) {
    const Mod mod;
    const std::string a = mod.path("a.txt");
    const std::string sub = mod.path("sub");
    // A fault to install, and the kind, system number and full path that the finding's failure
    // must then carry.
    struct Case {
        std::string name;
        std::function<void(PlatformDouble&)> install;
        ErrorKind kind;
        int systemError;
        std::string path;
    };
    // Makes an installer that refuses to open a.txt alone. `error` is captured by value because
    // the hook outlives this call; `a` belongs to the test and lasts long enough for a reference.
    const auto failOpen = [&a](ErrorNumber error) {
        return [&a, error](PlatformDouble& p) {
            p.onOpenInput = [&a, error](std::string_view name, PlatformDouble::Input& input,
                                        PlatformDouble::InputStatus& status) -> ErrorNumber {
                if (name == a) return error;
                return PlatformDouble::real().openInput(name, input, status);
            };
        };
    };
    const std::vector<Case> cases = {
        {"open refused", failOpen(ErrorNumber{EACCES}), ErrorKind::accessDenied, EACCES, a},
        {"open out of handles", failOpen(ErrorNumber{EMFILE}), ErrorKind::tooManyOpenFiles, EMFILE, a},
        {"read failed",
         [&a](PlatformDouble& p) {
             // Its first read alone: a later file may be given the same handle.
             auto failing = std::make_shared<std::optional<PlatformDouble::Input>>();
             // Both hooks share `failing`, which is on the heap because they run after the
             // installer has returned. The open stores the handle of a.txt there for the read to
             // recognise.
             p.onOpenInput = [&a, failing](std::string_view name, PlatformDouble::Input& input,
                                           PlatformDouble::InputStatus& status) {
                 const ErrorNumber error = PlatformDouble::real().openInput(name, input, status);
                 if (name == a) *failing = input;
                 return error;
             };
             p.onReadInput = [failing](PlatformDouble::Input at, std::span<std::uint8_t> buffer,
                                       std::size_t& got) {
                 // An empty optional equals no handle, so reads pass through before a.txt is
                 // opened and again after the reset.
                 if (*failing == at) {
                     failing->reset();
                     return testing::eio;
                 }
                 return PlatformDouble::real().readInput(at, buffer, got);
             };
         },
         ErrorKind::io, EIO, a},
        {"folder refused",
         [&sub](PlatformDouble& p) {
             // A folder fails with a system code and not an errno value, and the path reported is
             // the folder's own.
             p.onOpenSearch = [&sub](std::string_view directory, platform::Search& search) {
                 if (directory == sub) return accessDenied;
                 return PlatformDouble::real().openSearch(directory, search);
             };
         },
         ErrorKind::accessDenied, static_cast<int>(accessDenied.value), sub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new double for each case, so that hooks of an earlier one do not linger. The mod is
        // shared, as the check does not alter it.
        PlatformDouble platform;
        c.install(platform);
        Recorder recorder;
        mod.verify(recorder);
        // Asserted, not expected, because the lines below index the first failure.
        ASSERT_EQ(recorder.failures.size(), 1U);
        EXPECT_EQ(recorder.failures[0].kind, c.kind);
        EXPECT_EQ(recorder.failures[0].systemError, c.systemError);
        EXPECT_EQ(recorder.failures[0].path, c.path);
        EXPECT_EQ(recorder.said.size(), 2U);  // the message, then its finding
    }
}

// new.txt matches no line, so the check asks for its status before calling it extra. When that
// fails, the file is reported as unreadable instead, and only once.
TEST(VerifyTree, AnExtraFileWhoseStatusFailsIsUnreadableNotExtra) {
    const Mod mod;
    mod.write("new.txt", "new");
    PlatformDouble platform;
    // Listed by its type alone, as a POSIX listing names a regular file.
    platform.onFindNext = [](platform::Search search, platform::FindRecord& record) {
        const SystemCode error = PlatformDouble::real().findNext(search, record);
        // Makes the walk fetch this entry's status by a separate call, the one that fails below,
        // even where the listing already supplied it.
        if (fromSystemTextLenient(record.name) == "new.txt") record.awaitingStatus = true;
        return error;
    };
    platform.onDescribeEntry = [](platform::Search search, platform::FindRecord& record) -> SystemCode {
        if (fromSystemTextLenient(record.name) != "new.txt")
            return PlatformDouble::real().describeEntry(search, record);
        return SystemCode{5};  // a code with a text on both systems; the record still names the entry
    };
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    EXPECT_EQ(recorder.sortedFindings(), std::vector<std::string>{"unreadable new.txt"});
    ASSERT_EQ(recorder.messages.size(), 1U);
    // rfind from position 0 tests that the message starts with the path; the rest is the system's
    // text and differs between platforms.
    EXPECT_EQ(recorder.messages[0].rfind(mod.path("new.txt"), 0), 0U) << recorder.messages[0];
    EXPECT_EQ(counts.extra, 0U);
    EXPECT_EQ(counts.unreadable, 1U);
}

// The folder sub fails either when it is opened or while it is listed. Its lines sub\b.txt and
// sub\c.txt were never looked for, so they must not be called missing, and a.txt must still be
// found changed.
TEST(VerifyTree, AnUnreadableFolderHidesNothingElseAndNothingBelowIsMissing) {
    const Mod mod;
    mod.write("a.txt", "ALPHA");
    const std::string sub = mod.path("sub");
    struct Fault {
        std::string name;
        std::function<void(PlatformDouble&)> install;
    };
    const std::vector<Fault> faults = {
        {"open",
         [&](PlatformDouble& p) {
             p.onOpenSearch = [&](std::string_view directory, platform::Search& search) {
                 if (directory == sub) return accessDenied;
                 return PlatformDouble::real().openSearch(directory, search);
             };
         }},
        {"listing",
         [&](PlatformDouble& p) {
             // Opening sub succeeds here, and only then is a listing hook installed, bound to that
             // one search so that the other folders list as usual.
             p.onOpenSearch = [&p, &sub](std::string_view directory, platform::Search& search) {
                 const SystemCode error = PlatformDouble::real().openSearch(directory, search);
                 if (directory == sub) {
                     p.onFindNext = [search](platform::Search s, platform::FindRecord& r) {
                         if (s != search) return PlatformDouble::real().findNext(s, r);
                         // The error is what tells this from a normal end, which is an empty name
                         // with success.
                         r.name.clear();  // the listing broke off
                         return accessDenied;
                     };
                 }
                 return error;
             };
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        PlatformDouble platform;
        fault.install(platform);
        Recorder recorder;
        const VerifyCounts counts = mod.verify(recorder);
        EXPECT_EQ(recorder.sortedFindings(), (std::vector<std::string>{"changed a.txt", "unreadable sub"}));
        EXPECT_EQ(recorder.messages, std::vector<std::string>{fileFailure(sub, accessDenied).message()});
        EXPECT_EQ(counts.unreadable, 1U);
        // The search that broke off must be closed too.
        EXPECT_EQ(platform.searchesOpened, platform.searchesClosed);
    }
}

// The entry that comes first depends on the file system, so the test notes its name as it happens
// and derives the expected results from it.
TEST(VerifyTree, TheFirstEntryAtTheTopThatCannotBeExaminedIsReportedAloneAndTheRestChecked) {
    const Mod mod;
    PlatformDouble platform;
    platform::Search top = nullptr;
    std::string first;
    platform.onOpenSearch = [&top](std::string_view directory, platform::Search& search) {
        const SystemCode error = PlatformDouble::real().openSearch(directory, search);
        // The first search opened is that of the mod directory itself; later ones, for folders
        // below, leave `top` unchanged.
        if (top == nullptr) top = search;
        return error;
    };
    // Its status cannot be had (a link into a folder that may not be searched).
    platform.onFindNext = [&](platform::Search search, platform::FindRecord& record) {
        const SystemCode error = PlatformDouble::real().findNext(search, record);
        // Passes through other folders, everything after the one refused entry, and the end of the
        // listing.
        if (search != top || !first.empty() || record.name.empty()) return error;
        const std::string name = fromSystemTextLenient(record.name);
        if (name == "." || name == "..") return error;  // Windows lists them
        first = name;
        // The real call has already filled the record, so the entry's name is there to report
        // along with the error.
        return accessDenied;
    };
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    // Had the hook never refused an entry, the expectations below would not test the failure.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(recorder.findings, std::vector<std::string>{"unreadable " + first});
    EXPECT_EQ(counts.unreadable, 1U);
    EXPECT_EQ(counts.missing, 0U);
    // Every other file was checked: the four listed, but for what lies at or below that entry.
    EXPECT_EQ(counts.checked, first == "sub" ? 2U : first == "mod.manifest" ? 4U : 3U);
}

#ifndef _WIN32
// Here a backslash is an ordinary character of a POSIX name, but in a finding it looks like the
// manifest's separator. An unreadable entry shown as a\b must not excuse the lines below the real
// folder a/b from being missing.
TEST(VerifyTree, ANameHoldingABackslashHidesNoLineThatReadsAlike) {
    // Its '\\' is no separator: the lines a\\b\\c and a\\b\\d lie below a/b, not below it.
    struct Case {
        std::string name;
        std::string plant;  // what is written, below the mod
        std::string shown;  // the unreadable entry, as findings show it
    };
    // The second row plants a file c in a folder named a\b, so the unreadable file is shown
    // exactly as the missing line is spelt, and both findings must still appear.
    const Case cases[] = {
        {"a file", "a\\b", "a\\b"},
        {"a folder", "a\\b/c", "a\\b\\c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        temp.write("mod/mod.ini", "");
        temp.write("mod/a/b/c", "c");
        temp.write("mod/a/b/d", "d");
        const std::string dir = temp.path("mod");
        generateManifest(dir);
        // Leaves one line that must be reported missing, while a/b/d stays and matches.
        std::filesystem::remove(temp.root() / "mod/a/b/c");
        // Planted after the manifest was written, so that only the check meets this name.
        temp.write("mod/" + c.plant, "x");
        Recorder recorder;
        const VerifyCounts counts = verifyTree(dir, readManifest(temp.path("mod/mod.manifest")), recorder);
        EXPECT_EQ(recorder.sortedFindings(),
                  (std::vector<std::string>{"missing a\\b\\c", "unreadable " + c.shown}));
        EXPECT_EQ(counts.missing, 1U);
    }
}
#endif

// The mod directory cannot be listed, so no file is seen at all. Its relative path is empty, every
// line lies below it, and so none may be reported missing.
TEST(VerifyTree, AnUnreadableModDirectoryReportsNothingMissing) {
    const Mod mod;
    PlatformDouble platform;
    platform.onOpenSearch = [](std::string_view, platform::Search&) { return accessDenied; };
    Recorder recorder;
    const VerifyCounts counts = mod.verify(recorder);
    // The path after the space is empty, which stands for the mod directory itself.
    EXPECT_EQ(recorder.findings, std::vector<std::string>{"unreadable "});
    EXPECT_EQ(counts.unreadable, 1U);
    EXPECT_EQ(counts.missing, 0U);
}

// The files at some listed paths alone: each reported as the whole check
// would report it, nothing outside them, and no other file opened.
TEST(VerifyPaths, OnlyTheFilesAtTheListedPathsAreCheckedAndOpened) {
    // Sets up one case of each kind: a.txt changed at equal size, sub/b.txt missing, new.txt and
    // sub/d.txt extra.
    const Mod mod;
    mod.write("a.txt", "ALPHA");
    std::filesystem::remove(mod.at("sub/b.txt"));
    mod.write("new.txt", "new");
    mod.write("sub/d.txt", "delta");  // extra, but never asked
    // Read once and before any double exists, so the streams counted below are those of
    // verifyPaths alone.
    const Manifest manifest = readManifest(mod.path("mod.manifest"));
    // The paths asked for, the findings in order, the files counted as checked, and the streams
    // that may be opened.
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> findings;
        std::uint64_t checked;
        int opened;
    };
    // Only a listed file that is there needs opening: missing and extra follow from the status
    // alone. A repeated path is checked once, and a folder or an unknown name counts for nothing.
    // In the row of three, all are checked but only sub\c.txt and a.txt are opened.
    const std::vector<Case> cases = {
        {{"a.txt"}, {"changed a.txt"}, 1, 1},
        {{"sub\\b.txt"}, {"missing sub\\b.txt"}, 1, 0},
        {{"new.txt"}, {"extra new.txt"}, 1, 0},
        {{"sub\\c.txt", "sub\\c.txt"}, {}, 1, 1},
        {{"nothing.txt", "mod.manifest", "sub", "mod.version"}, {}, 0, 0},
        {{"new.txt", "sub\\c.txt", "a.txt"}, {"extra new.txt", "changed a.txt"}, 3, 2},
        {{}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // front() must not be called on an empty list, hence the fixed name for that row.
        SCOPED_TRACE(c.paths.empty() ? "none" : c.paths.front());
        PlatformDouble platform;
        Recorder recorder;
        const VerifyCounts counts =
            verifyPaths(ModDirectory(mod.dir()), mod.dir(), manifest, c.paths, recorder);
        // Compared unsorted, because findings must come in the order the paths were given.
        EXPECT_EQ(recorder.findings, c.findings);
        EXPECT_EQ(counts.checked, c.checked);
        // Every finding is accounted for by these three counts, so none was unreadable.
        EXPECT_EQ(counts.changed + counts.missing + counts.extra, c.findings.size());
        EXPECT_EQ(platform.streamsOpened, c.opened);
        EXPECT_EQ(platform.streamsClosed, c.opened);
        EXPECT_EQ(platform.searchesOpened, 0) << "no walk";
    }
}

// The failing path is asked for first, so a count of 2 shows that a.txt was still checked after
// it.
TEST(VerifyPaths, AFileAtAListedPathThatCannotBeReadIsUnreadable) {
    const Mod mod;
    const Manifest manifest = readManifest(mod.path("mod.manifest"));
    PlatformDouble platform;
    platform.onOpenInput = [&mod](std::string_view name, PlatformDouble::Input& input,
                                  PlatformDouble::InputStatus& status) -> ErrorNumber {
        if (name == mod.path("sub/b.txt")) return ErrorNumber{EACCES};
        return PlatformDouble::real().openInput(name, input, status);
    };
    Recorder recorder;
    const std::vector<std::string> paths = {"sub\\b.txt", "a.txt"};
    const VerifyCounts counts = verifyPaths(ModDirectory(mod.dir()), mod.dir(), manifest, paths, recorder);
    // `said` keeps messages, marked with "! ", and findings in one sequence, which shows that the
    // message comes just before its finding.
    EXPECT_EQ(recorder.said, (std::vector<std::string>{"! " + mod.path("sub/b.txt") + ": cannot be read (" +
                                                           std::string(errnoText(ErrorNumber{EACCES})) + ")",
                                                       "unreadable sub\\b.txt"}));
    EXPECT_EQ(counts.checked, 2U);
    EXPECT_EQ(counts.unreadable, 1U);
}

}  // namespace
}  // namespace mm
