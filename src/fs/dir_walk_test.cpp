/*
 * Drives the directory walk over two kinds of tree: real ones built under the temporary directory,
 * and listings held in memory that can fail at a chosen call. walkAll runs a walk to its end or
 * first failure and gathers entries and failure in an Outcome, while walkSkipping goes on past
 * each failure and notes both in one sequence. Each fixture holds a platform double that counts
 * searches opened and closed. It has to exist before a walk is built, since a walk keeps the
 * platform current at its construction. Real trees are mostly compared by sorted names, because
 * their listing order is the system's; in-memory listings fix the order, so it is checked too.
 */
#include "fs/dir_walk.h"

#include "fs/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "failure/failure.h"
#include "fs/pinned_directory.h"
#include "fs/file.h"
#include "fs/file_failure.h"
#include "listing_fake.h"
#include "path/path.h"
#include "platform_double.h"

namespace mm {
namespace {

namespace fs = std::filesystem;
using platform::FileId;
using platform::FindRecord;

constexpr char sep = nativePathStyle == PathStyle::windows ? '\\' : '/';

// A relative path written with '/' below a directory, in the build's own style.
std::string below(std::string_view directory, std::string_view relative) {
    // Only the relative part is converted; the directory keeps its spelling, as the walk promises
    // for its root.
    std::string native(relative);
    std::replace(native.begin(), native.end(), '/', sep);
    return appendPath(directory, native);
}

// What a whole walk gave: the names in order, then the failure that ended it.
struct Outcome {
    std::vector<DirEntry> entries;
    // Empty when the walk came to its end.
    std::string failure;  // kind: message

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const DirEntry& e : entries) result.push_back(e.name());
        return result;
    }
    // For real trees, whose listing order differs between file systems.
    std::vector<std::string> sortedNames() const {
        std::vector<std::string> result = names();
        std::sort(result.begin(), result.end());
        return result;
    }
    // Looks for the full name as delivered. The pointer leads into `entries` and is null when
    // there is no such entry.
    const DirEntry* find(std::string_view name) const {
        for (const DirEntry& e : entries) {
            if (e.name() == name) return &e;
        }
        return nullptr;
    }
};

Outcome walkAll(std::string_view root, bool followLinks = true) {
    Outcome outcome;
    try {
        // Built inside the try because construction already fetches the first entry: a failure
        // there gives an Outcome without entries.
        DirIteratorImpl walk(root, SpanMode::parentFirst, followLinks);
        for (; !walk.atEnd(); walk.advance()) {
            // Each file is described as the programs open or describe it.
            if (!walk.currentEntry().isDir()) walk.describeCurrent();
            // A copy, as the walk refills its one current entry at each step. It is taken after
            // the description, so an entry whose description fails is missing from the list.
            outcome.entries.push_back(walk.current());
            // Ends a walk that runs in circles through links, which would otherwise hang the test.
            if (outcome.entries.size() > 1000) {
                ADD_FAILURE() << "the walk does not end";
                break;
            }
        }
    } catch (const Exception& failure) {
        // The kind in front lets a test tell a refused time or name from a failed call by
        // comparing a single text.
        outcome.failure = std::string(failure.kindName()) + ": " + failure.message();
    }
    return outcome;
}

// Pre-order with each directory's contents right after its entry: every
// entry lies directly in the root or in an entry on the way to the one before it.
void expectPreOrder(std::string_view root, const Outcome& outcome) {
    // True when `name` lies directly in `directory`: its last component, appended to the directory
    // again, must give the same name. For "R/sub/x" that holds with "R/sub" but not with "R",
    // which gives "R/x". Going through appendPath also copes with a root written with a trailing
    // separator.
    const auto inside = [](std::string_view directory, std::string_view name) {
        const std::size_t cut = name.find_last_of(nativePathStyle == PathStyle::windows ? "\\/" : "/");
        return cut != std::string_view::npos && appendPath(directory, name.substr(cut + 1)) == name;
    };
    // The directories that may still receive entries, innermost last, mirroring the walk's own
    // stack.
    std::vector<std::string> open{std::string(root)};
    for (const DirEntry& e : outcome.entries) {
        while (!open.empty() && !inside(open.back(), e.name())) open.pop_back();
        // Once a directory has been popped it does not come back, so an entry that turns up late
        // for its directory empties the list and is reported.
        ASSERT_FALSE(open.empty()) << e.name() << " comes outside the directories open before it";
        // Pushed even if the walk does not enter it, such as a link back; the next entry then
        // simply pops it.
        if (e.isDir()) open.push_back(e.name());
    }
}

// Goes through u8string because on Windows a path's plain string is in the process's code page,
// not in UTF-8.
std::string utf8Of(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// A tree of the test's own under the temporary directory, removed at the end.
class DirWalkTree : public ::testing::Test {
protected:
    DirWalkTree() {
        // The counter separates fixtures within one process, the clock those of processes running
        // one after another or side by side.
        static std::atomic<int> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        base_ = fs::temp_directory_path() /
                ("mm-walk-" + std::to_string(stamp) + "-" + std::to_string(++counter));
        fs::create_directory(base_);
        root_ = utf8Of(base_);
    }
    ~DirWalkTree() override {
        // Errors are swallowed through this overload, since a destructor must not throw.
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    fs::path at(std::string_view relative) const { return base_ / fs::path(relative).make_preferred(); }
    void dir(std::string_view relative) const { fs::create_directories(at(relative)); }
    void file(std::string_view relative, std::string_view content = {}) const {
        // Makes missing parents too, so a test can name a deep file without creating its
        // directories first.
        fs::create_directories(at(relative).parent_path());
        // Binary, so the size on disk is the length of the content on every platform.
        std::ofstream(at(relative), std::ios::binary) << content;
    }
    // The name the walk is expected to deliver, while at() gives the path for the file system
    // library.
    std::string name(std::string_view relative) const { return below(root_, relative); }
    std::vector<std::string> sortedNames(std::vector<std::string_view> relatives) const {
        std::vector<std::string> result;
        for (std::string_view r : relatives) result.push_back(name(r));
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path base_;
    std::string root_;
    testing::PlatformDouble os_;  // the real platform, counted
};

TEST_F(DirWalkTree, PreOrderWithEveryEntryOnce) {
    file("a.txt", "aaa");
    dir("docs/empty");
    file("docs/x.txt", "xxxxx");
    dir("docs/deep/deeper");
    file("docs/deep/deeper/y.txt", "y");
    file("b.txt");
    int identityCalls = 0;
    // Answers with a failure, yet counts the call: a tree without links must not pay for
    // identities at all.
    os_.onListedIdentity = [&](platform::Search, FileId&) -> SystemCode {
        ++identityCalls;
        return SystemCode{2};
    };
    const Outcome outcome = walkAll(root_);
    EXPECT_EQ(outcome.failure, "");
    // The tree is made in mixed order and compared sorted; expectPreOrder then checks the part of
    // the order that the walk does promise.
    EXPECT_EQ(outcome.sortedNames(), sortedNames({"a.txt", "docs", "docs/empty", "docs/x.txt", "docs/deep",
                                                  "docs/deep/deeper", "docs/deep/deeper/y.txt", "b.txt"}));
    expectPreOrder(root_, outcome);
    ASSERT_NE(outcome.find(name("docs/x.txt")), nullptr);
    // A listing that names a file by its type alone leaves the size to the open.
    const DirEntry& x = *outcome.find(name("docs/x.txt"));
    EXPECT_EQ(x.size(), x.awaitingStatus() ? 0u : 5u);
    EXPECT_FALSE(x.isDir());
    EXPECT_TRUE(outcome.find(name("docs/deep"))->isDir());
    EXPECT_EQ(os_.searchesOpened, 5);  // the root and its four directories
    EXPECT_EQ(os_.searchesClosed, 5);
    EXPECT_EQ(identityCalls, 0);  // no link, no identity asked
}

TEST_F(DirWalkTree, TheOpenOfTheCurrentEntryGivesItsSizeAndTimes) {
    file("x.txt", "xxxxx");
    // Whole seconds, which every build's file clock can set and read back exactly.
    const auto written = fs::file_time_type(
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(at("x.txt")).time_since_epoch()));
    // Set back on the file, so that the time read by the open and the one held here agree to the
    // tick.
    fs::last_write_time(at("x.txt"), written);
    DirIteratorImpl walk(root_, SpanMode::parentFirst, true);
    ASSERT_FALSE(walk.atEnd());
    File input;
    // The listing may have given just the name and type. In that case size and times come from the
    // status the open delivers.
    walk.openCurrent(input);
    const DirEntry& entry = walk.currentEntry();
    EXPECT_FALSE(entry.awaitingStatus());
    EXPECT_EQ(entry.size(), 5u);
    // The stamp counts 100 ns from 0001-01-01: 1970 is 621355968000000000 of them.
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // Taken through the system clock because the epoch of the file clock differs between standard
    // libraries.
    const Ticks since1970 =
        std::chrono::duration_cast<Ticks>(std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(entry.lastModified(), since1970.count() + 621355968000000000);
}

// The walk lends its records to the files it opens, one after another; a
// file kept past the walk keeps its record, and frees it with its last copy.
TEST_F(DirWalkTree, FilesItOpenedOutliveTheWalk) {
    file("a.txt", "alpha");
    file("b.txt", "beta");
    std::vector<File> kept;
    {
        DirIteratorImpl walk(root_, SpanMode::parentFirst, true);
        for (; !walk.atEnd(); walk.advance()) {
            // A fresh File each round: the copies put aside must not depend on the variable they
            // were opened into.
            File input;
            walk.openCurrent(input);
            kept.push_back(input);
            kept.push_back(input);  // two copies of each
        }
    }
    // Two files with two copies each, in the order a, a, b, b or the reverse by file.
    ASSERT_EQ(kept.size(), 4u);
    for (File& input : kept) {
        std::uint8_t buffer[16];
        // Holds for the first copy of a pair. Closing that one closes the second too, which then
        // skips the read and is closed once more without harm.
        if (input.isOpen()) {
            EXPECT_GT(input.read(buffer), 0u) << input.name();
        }
        input.close();  // the first copy closes it for both
        EXPECT_FALSE(input.isOpen());
    }
}

TEST_F(DirWalkTree, EmptyRootAndNestedEmptyDirectories) {
    {
        DirIteratorImpl walk(root_, SpanMode::parentFirst, true);
        // The listing of an empty directory still holds its dot names on real systems; they are
        // passed over, and the end closes the search.
        EXPECT_TRUE(walk.atEnd());
    }
    dir("docs/empty");
    const Outcome outcome = walkAll(root_);
    EXPECT_EQ(outcome.names(), (std::vector<std::string>{name("docs"), name("docs/empty")}));
    // One for the root of the first walk, then the root, docs and docs/empty for the second.
    EXPECT_EQ(os_.searchesOpened, 4);
    EXPECT_EQ(os_.searchesClosed, 4);
}

TEST_F(DirWalkTree, NamesContinueTheRootAsWritten) {
    dir("docs");
    file("docs/x.txt");
    struct Case {
        std::string suffix;
        std::string expectedDocs;  // the root's own spelling, then the entry
    };
    const std::string natural = root_ + sep + "docs";
    // A separator at the end of the root is not doubled: "R/" gives "R/docs", not "R//docs".
    const std::vector<Case> cases = {
        {"", natural},
        {std::string(1, sep), natural},
        {"/", root_ + "/docs"},  // kept as written; '\' follows below it on Windows
    };
    for (const Case& c : cases) {
        const Outcome outcome = walkAll(root_ + c.suffix);
        // The file's name checks the next level down, where the separator is the walk's own and no
        // longer the caller's.
        EXPECT_EQ(outcome.names(), (std::vector<std::string>{c.expectedDocs, c.expectedDocs + sep + "x.txt"}))
            << "root suffix '" << c.suffix << "'";
    }
}

TEST_F(DirWalkTree, DotNamesAreDelivered) {
    file(".x");
    file("..x");
    // A directory whose name starts with a dot has to be entered as well, not merely listed.
    dir(".d");
    file(".d/.y");
    const Outcome outcome = walkAll(root_);
    EXPECT_EQ(outcome.sortedNames(), sortedNames({".x", "..x", ".d", ".d/.y"}));
}

TEST_F(DirWalkTree, RootThatIsNoDirectoryFailsNamingIt) {
    file("plain.txt");
    // One exists but cannot be listed, the other does not exist. Both fail as the root's search is
    // opened, so no entry is delivered.
    for (const std::string& root : {name("plain.txt"), name("missing")}) {
        const Outcome outcome = walkAll(root);
        EXPECT_TRUE(outcome.entries.empty());
        // Compared as a prefix, because the system's text for the two faults differs between
        // platforms.
        EXPECT_EQ(outcome.failure.rfind("FileException: " + root + ": ", 0), 0u) << outcome.failure;
    }
    // An open that fails leaves nothing to close, and neither counter moves.
    EXPECT_EQ(os_.searchesOpened, 0);
    EXPECT_EQ(os_.searchesClosed, 0);
}

TEST_F(DirWalkTree, LinksAreFollowedButNeverBackIntoAnOpenDirectory) {
    file("real/inner.txt", "hello");
    dir("real/deep");
    // Making links can be refused, for instance for lack of a privilege on Windows; the test is
    // then skipped.
    try {
        fs::create_directory_symlink(at("real"), at("toReal"));
        fs::create_symlink(at("real/inner.txt"), at("toFile"));
        // Leads to the root, which is open for the whole walk, so it is delivered wherever it is
        // met but not entered.
        fs::create_directory_symlink(base_, at("real/up"));
        // Leads to the directory two levels up. Reached as toReal/deep/back it still matches,
        // because toReal is identified by its target and not by its path.
        fs::create_directory_symlink(at("real"), at("real/deep/back"));
        fs::create_directory_symlink(at("real/deep"), at("real/deep/self"));
    } catch (const fs::filesystem_error& failure) {
        GTEST_SKIP() << "links cannot be made here: " << failure.what();
    }
    const Outcome followed = walkAll(root_, true);
    EXPECT_EQ(followed.failure, "");
    // The contents of real appear twice, under real and under toReal: the two lie side by side, so
    // neither is open while the other is walked. Being visited before is no reason to leave a
    // directory out; being inside it is.
    EXPECT_EQ(followed.sortedNames(),
              sortedNames({"real", "real/inner.txt", "real/deep", "real/deep/back", "real/deep/self",
                           "real/up", "toReal", "toReal/inner.txt", "toReal/deep", "toReal/deep/back",
                           "toReal/deep/self", "toReal/up", "toFile"}));
    expectPreOrder(root_, followed);
    for (std::string_view link : {"toReal", "real/up", "toReal/deep/back", "toReal/deep/self"}) {
        const DirEntry* entry = followed.find(name(link));
        ASSERT_NE(entry, nullptr) << link;
        EXPECT_TRUE(entry->isDir()) << link;
        // A link to a directory carries both bits: the first makes it a candidate for entering,
        // the second triggers the check for a cycle.
        EXPECT_NE(entry->attributes() & platform::attributeReparsePoint, 0u) << link;
    }
    const DirEntry* toFile = followed.find(name("toFile"));
    ASSERT_NE(toFile, nullptr);
    EXPECT_FALSE(toFile->isDir());
    // The size of the target, five bytes, not that of the link.
    EXPECT_EQ(toFile->size(), 5u);

    // Links are still delivered when they are not followed, just without contents.
    const Outcome unfollowed = walkAll(root_, false);
    EXPECT_EQ(unfollowed.sortedNames(), sortedNames({"real", "real/inner.txt", "real/deep", "real/deep/back",
                                                     "real/deep/self", "real/up", "toReal", "toFile"}));
    EXPECT_EQ(os_.searchesOpened, os_.searchesClosed);
}

#ifndef _WIN32
// The root's identity is that of the directory it leads to, so a tree named
// through a link does not grow a phantom copy of itself.
TEST_F(DirWalkTree, RootNamedThroughALinkIsNotEnteredAgainThroughItsTree) {
    file("real/inner.txt", "hello");
    fs::create_directory_symlink(at("real"), at("real/back"));
    // The root is given as a link to real, and real/back leads to real too. If the root had the
    // link's own identity, back would not match it and the walk would add back/inner.txt and
    // back/back.
    fs::create_directory_symlink(at("real"), at("named"));
    const std::string named = name("named");
    const Outcome outcome = walkAll(named);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.sortedNames(),
              (std::vector<std::string>{below(named, "back"), below(named, "inner.txt")}));
}

TEST_F(DirWalkTree, BrokenLinkIsAnEntryThatIsNoDirectory) {
    // With nothing to describe behind it, the link still has to be delivered, or it would vanish
    // from the walk without a word.
    fs::create_symlink(at("nowhere"), at("broken"));
    const Outcome outcome = walkAll(root_);
    ASSERT_EQ(outcome.names(), std::vector<std::string>{name("broken")});
    EXPECT_FALSE(outcome.entries[0].isDir());
    EXPECT_NE(outcome.entries[0].attributes() & platform::attributeReparsePoint, 0u);
}

TEST_F(DirWalkTree, NameThatIsNotUtf8FailsWithItsPathEscaped) {
    // The name is refused while the entry is being taken, here in the walk's construction.
    file("bad\xff.txt");
    EXPECT_EQ(walkAll(root_).failure,
              "UTFException: " + root_ + "/bad\\xff.txt: file name is not valid UTF-8");
}

// The message of the open of the walk's first entry, "" when it opens.
std::string messageOfOpeningTheFirstEntry(const std::string& root) {
    // Built outside the try, so a failure of the listing is not mistaken for the message of the
    // open. The root must hold at least one entry, as openCurrent works on the current one.
    DirIteratorImpl walk(root, SpanMode::parentFirst, true);
    File input;
    try {
        walk.openCurrent(input);
    } catch (const Exception& failure) {
        return failure.message();
    }
    return "";
}

TEST_F(DirWalkTree, AFileThatChangesBetweenItsListingAndItsOpenFailsWithTheOpensMessage) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"removed", [](const fs::path& p) { fs::remove(p); }, "No such file or directory"},
        {"now a link that leads nowhere",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(p.parent_path() / "nowhere", p);
         },
         "No such file or directory"},
        {"now a FIFO",
         [](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         },
         "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left under this name, be it a file, a link or a FIFO.
        fs::remove_all(at("f"));
        file("f", "listed as a regular file");
        // The change lands between the listing and the open, every time.
        os_.onOpenInput = [&](std::string_view name, platform::Input& input, platform::InputStatus& status) {
            // The record still says regular file by now, so the walk's own check of the kind lets
            // the entry through and the real open has to find the change.
            c.change(at("f"));
            return testing::PlatformDouble::real().openInput(name, input, status);
        };
        EXPECT_EQ(messageOfOpeningTheFirstEntry(root_),
                  "Cannot open file `" + name("f") + "' in mode `rb' (" + c.error + ")");
        // The hook refers to this round's case, which must not be used once the loop has moved on.
        os_.onOpenInput = nullptr;
    }
}

TEST_F(DirWalkTree, AFifoSocketOrDeviceIsRefusedWithoutAnOpen) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Strictly less, which leaves a zero byte after the path: the copy adds no terminator
             // and relies on the structure having been zeroed.
             ASSERT_LT(p.native().size(), sizeof address.sun_path);
             p.native().copy(address.sun_path, p.native().size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(at("s"));
        // Made before the walk is built, so the listing itself tells the kind. For the link this
        // has to be the kind of its target.
        c.make(at("s"));
        int opens = 0;
        os_.onOpenInput = [&](std::string_view name, platform::Input& input, platform::InputStatus& status) {
            ++opens;
            return testing::PlatformDouble::real().openInput(name, input, status);
        };
        EXPECT_EQ(messageOfOpeningTheFirstEntry(root_),
                  "Cannot open file `" + name("s") + "' in mode `rb' (Operation not permitted)");
        // The message alone would not prove it, as the real open gives the same one for a FIFO.
        EXPECT_EQ(opens, 0);
        os_.onOpenInput = nullptr;
    }
}

// Runs the walk in a child process without privileges (root reads anything)
// and gives what the child saw: the names, then the failure.
std::string walkUnprivileged(const std::string& root) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string report;
        // The group goes first: once the user is given up, the process may no longer change it. A
        // process that is not root stays as it is.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            report = "cannot drop privileges";
        } else {
            const Outcome outcome = walkAll(root);
            for (const std::string& n : outcome.names()) report += n + "\n";
            report += outcome.failure;
        }
        // The child leaves through _exit right after this. A normal exit would run the parent's
        // cleanup in the child as well, including what its buffers still hold.
        const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    // The parent has closed its own writing end by now. While any copy of that end is open the
    // pipe has no end of file, and the loop below would wait forever.
    std::string report;
    char buffer[4096];
    // The child may deliver its report in pieces; the loop ends when it has closed the pipe, or on
    // an error.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

TEST_F(DirWalkTree, UnreadableSubdirectoryEndsTheWalkAfterItsEntry) {
    file("outer/locked/never.txt");
    // The child may run as another user, who needs to list and search the base directory to get as
    // far as the locked one.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(at("outer/locked"), fs::perms::none);
    const std::string report = walkUnprivileged(root_);
    // Given back before any check can leave the test, because the fixture could not remove the
    // tree otherwise.
    fs::permissions(at("outer/locked"), fs::perms::owner_all);
    if (report == "cannot drop privileges") GTEST_SKIP() << report;
    const std::string locked = name("outer/locked");
    // The locked directory is delivered as an entry first, since opening its search is left to the
    // next advance.
    EXPECT_EQ(report, name("outer") + "\n" + locked + "\nFileException: " + locked + ": " +
                          systemMessage(SystemCode{EACCES}));
}
#endif

using testing::dirRecord;
using testing::fileRecord;
using testing::linkRecord;
using testing::recordNamed;

// Listings served from memory through the seam's double.
class DirWalkSeam : public ::testing::Test {
protected:
    // Runs after the test body, when its walks are gone. It holds for walks that ended in a
    // failure too, so a search must be closed on that way out as well.
    void TearDown() override { EXPECT_EQ(os_.searchesOpened, os_.searchesClosed); }

    // Gives the stored listing back, so a failure can be armed on it in the same statement.
    testing::ListingFake::Listing& list(const std::string& directory, std::vector<FindRecord> records) {
        return fake_.list(directory, std::move(records));
    }

    const std::string root_ = "R";
    std::string name(std::string_view relative) const { return below(root_, relative); }
    // Keeps the order given, unlike sortedNames above: the fake serves its records in sequence.
    std::vector<std::string> names(std::vector<std::string_view> relatives) const {
        std::vector<std::string> result;
        for (std::string_view r : relatives) result.push_back(name(r));
        return result;
    }

    // Declared before the fake, which is built from it.
    testing::PlatformDouble os_;
    testing::ListingFake fake_{os_};
};

TEST_F(DirWalkSeam, SkipsOnlyTheExactDotNames) {
    // Written to the records directly, without list(), so that the dot names stand where this test
    // wants them, one of them between real entries.
    fake_.listings[root_].records = {
        fileRecord("."), fileRecord(".x"), fileRecord(".."), fileRecord("..x"), fileRecord("..."),
    };
    EXPECT_EQ(walkAll(root_).names(), names({".x", "..x", "..."}));
}

TEST_F(DirWalkSeam, EntryTakesTheRecordAsItStandsWithItsTimesCountedFromTheYearOne) {
    // Dates turned into both counts by the calendar, not by the walk's own offset.
    using namespace std::chrono;
    using Ticks = duration<std::int64_t, std::ratio<1, 10000000>>;
    // Gives 100 ns ticks from dates, so the expected stamps do not repeat the constant under test.
    const auto ticksBetween = [](sys_seconds from, sys_seconds to) {
        return duration_cast<Ticks>(to - from).count();
    };
    const sys_seconds yearOne = sys_days{year{1} / January / 1};
    const sys_seconds year1601 = sys_days{year{1601} / January / 1};
    const sys_seconds written = sys_days{year{2021} / June / 15} + hours{12} + minutes{34} + seconds{56};
    // The stamp is the file time plus the distance between the two epochs, so this value lands
    // exactly on INT64_MAX.
    const std::int64_t lastFitting = INT64_MAX - ticksBetween(yearOne, year1601);

    FindRecord r =
        fileRecord("\xF0\x9F\x98\x80.bin", platform::attributeNormal | 0x2 | 0x4);  // hidden, system
    // Needs more than 32 bits; cut down to them it would read 5.
    r.size = 0x100000005;
    r.creationTime = 0;  // 1601 itself
    r.lastAccessTime = lastFitting;
    r.lastWriteTime = ticksBetween(year1601, written);
    list(root_, {r});
    const Outcome outcome = walkAll(root_);
    ASSERT_EQ(outcome.names(), names({"\xF0\x9F\x98\x80.bin"}));
    const DirEntry& e = outcome.entries[0];
    EXPECT_EQ(e.size(), 0x100000005u);
    EXPECT_EQ(e.attributes(), platform::attributeNormal | 0x2 | 0x4);
    EXPECT_EQ(e.created(), ticksBetween(yearOne, year1601));
    EXPECT_EQ(e.lastAccessed(), INT64_MAX);
    EXPECT_EQ(e.lastModified(), ticksBetween(yearOne, written));

    // One tick later than the last that fits has no stamp.
    r.lastAccessTime = lastFitting + 1;
    list(root_, {r});
    EXPECT_EQ(walkAll(root_).failure,
              "TimeException: The given FILETIME cannot be represented as a stdTime value.");
}

TEST_F(DirWalkSeam, TimesBefore1601Fit) {
    // A POSIX time can be earlier than FILETIME's epoch (tmpfs, btrfs).
    FindRecord r = fileRecord("old");
    r.creationTime = -120000000000000000;  // about 1220
    r.lastAccessTime = -1;
    // INT64_MIN itself is refused, because the platform uses it for times too early to count, so
    // the next value is the lower bound.
    r.lastWriteTime = INT64_MIN + 1;  // the earliest the record holds
    list(root_, {r});
    const Outcome outcome = walkAll(root_);
    EXPECT_EQ(outcome.failure, "");
    ASSERT_EQ(outcome.names(), names({"old"}));
    const DirEntry& e = outcome.entries[0];
    EXPECT_EQ(e.created(), 504911232000000000 - 120000000000000000);
    EXPECT_EQ(e.lastAccessed(), 504911232000000000 - 1);
    // A negative file time plus the positive offset cannot overflow, whatever its size.
    EXPECT_EQ(e.lastModified(), INT64_MIN + 1 + 504911232000000000);
}

TEST_F(DirWalkSeam, AFileThatCannotBeOpenedGivesTheOpensFailureWhateverItsTimes) {
    // Its times out of range in the listing's status, or learnt only at the
    // open (a POSIX listing that gave the type): the open's failure wins.
    FindRecord late = fileRecord("t");
    // Its status is in the record, but the time does not fit. The walk does not fail at once; it
    // leaves the file awaiting its status so that the open can speak first.
    late.lastWriteTime = INT64_MAX;
    FindRecord typed = fileRecord("t");
    typed.awaitingStatus = true;
    // Gives a status with an unfit time together with an error. The error has to be raised before
    // anything is described from that status.
    os_.onOpenInput = [](std::string_view, platform::Input&, platform::InputStatus& status) {
        status.known = true;
        status.lastWriteTime = INT64_MAX;
        return ErrorNumber{EACCES};
    };
    for (const FindRecord& record : {late, typed}) {
        SCOPED_TRACE(record.awaitingStatus ? "typed" : "status listed");
        list(root_, {record});
        DirIteratorImpl walk(root_, SpanMode::parentFirst, true);
        // Shows that neither record fails the construction, so the failure below comes from the
        // open.
        ASSERT_FALSE(walk.atEnd());
        File input;
        try {
            walk.openCurrent(input);
            ADD_FAILURE() << "opened";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.message(), openFailure(name("t"), "rb", ErrorNumber{EACCES}).message());
        }
        EXPECT_FALSE(input.isOpen());
    }
}

TEST_F(DirWalkSeam, IllFormedNameOrTimeFailsTheStepThatReachesIt) {
    struct Case {
        FindRecord bad;
        std::string failure;
    };
    // Makes a file record with a single time changed, the field being chosen by a pointer to
    // member.
    const auto timed = [](std::int64_t FindRecord::*field, std::int64_t value) {
        FindRecord r = fileRecord("t");
        r.*field = value;
        return r;
    };
    const std::string late = "TimeException: The given FILETIME cannot be represented as a stdTime value.";
    const Case cases[] = {
#ifdef _WIN32
        {recordNamed(std::u16string{u'a', 0xD800}),
         "UTFException: surrogate UTF-16 high value past end of string"},
        {recordNamed(std::u16string{0xD800, u'b'}), "UTFException: surrogate UTF-16 low value out of range"},
        {recordNamed(std::u16string{u'c', 0xDC00, u'd'}), "UTFException: unpaired surrogate UTF-16 value"},
#endif
        {timed(&FindRecord::creationTime, 0x78FE31E8DD890000), late},
        {timed(&FindRecord::lastAccessTime, 0x78FE31E8DD890000), late},
        {timed(&FindRecord::lastWriteTime, INT64_MAX), late},
        {timed(&FindRecord::lastWriteTime, INT64_MIN), late},
    };
    for (const Case& c : cases) {
        // As the root's first entry (construction), then deeper after a good one (advance).
        list(root_, {c.bad});
        // The same bad entry as the second of a subdirectory. In the first walk it is not reached,
        // as the root does not list "sub" yet.
        list(name("sub"), {fileRecord("ok"), c.bad});
        Outcome outcome = walkAll(root_);
        EXPECT_EQ(outcome.failure, c.failure);
        // A bad name fails the construction. A bad time passes it and is raised by the
        // describeCurrent in walkAll, before the entry is noted; the result is the same.
        EXPECT_TRUE(outcome.entries.empty());

        list(root_, {dirRecord("sub")});
        outcome = walkAll(root_);
        EXPECT_EQ(outcome.failure, c.failure);
        // The good entry ahead of the bad one is kept, so the failure belongs to the step that
        // meets it.
        EXPECT_EQ(outcome.names(), names({"sub", "sub/ok"}));
    }
}

TEST_F(DirWalkSeam, FailedNextEntryCallFailsForItsDirectoryButTheEndDoesNot) {
    struct Case {
        std::string directory;  // whose next-entry call fails, "" for none
        // Counts the next-entry calls of one directory from 0. The two dot names take 0 and 1, so
        // the first record listed by the test is call 2.
        std::size_t failAt;
        std::vector<std::string_view> delivered;
        std::string atFault;  // the path the failure names
        bool entryFails = false;
    };
    // In sub, which lists one file, call 3 would be the end of the listing. A failure there must
    // be told from that end and names sub. In the root call 3 would be "after", which goes missing
    // with the rest of the listing. With entryFails the call still gives a name, and the failure
    // names that entry instead of its directory.
    const Case cases[] = {
        {"", 0, {"sub", "sub/x", "after"}, ""},
        {root_, 1, {}, root_},  // while the root's dot names are passed over: construction
        {name("sub"), 3, {"sub", "sub/x"}, name("sub")},
        {root_, 3, {"sub", "sub/x"}, root_},  // back in the root after sub is done
        // The status of one entry (a link's target, say) could not be had: named itself.
        {name("sub"), 2, {"sub"}, name("sub/x"), true},
        {root_, 2, {}, name("sub"), true},
    };
    const SystemCode code{21};
    for (const Case& c : cases) {
        list(root_, {dirRecord("sub"), fileRecord("after")});
        list(name("sub"), {fileRecord("x")});
        // Without a directory nothing is armed, and the end of both listings must pass as no
        // failure.
        if (!c.directory.empty()) {
            fake_.listings[c.directory].failAt = c.failAt;
            fake_.listings[c.directory].nextError = code;
            fake_.listings[c.directory].entryFails = c.entryFails;
        }
        const Outcome outcome = walkAll(root_);
        EXPECT_EQ(outcome.names(), names(c.delivered)) << c.directory << " " << c.failAt;
        EXPECT_EQ(outcome.failure,
                  c.atFault.empty() ? "" : "FileException: " + c.atFault + ": " + systemMessage(code));
    }
}

// A walk that goes on after each failure: what the verifier does.
struct SkippingOutcome {
    std::vector<std::string> steps;  // names delivered, and "! path" for each failure
};

SkippingOutcome walkSkipping(std::string_view root) {
    SkippingOutcome outcome;
    // Outside the try: if construction fails there is no walk left to skip in.
    DirIteratorImpl walk(root, SpanMode::parentFirst, true);
    bool skip = false;
    while (outcome.steps.size() < 100) {
        try {
            // The first round does neither, as construction has already placed the walk. After a
            // failure skipFailure does the moving; an advance in its place would try to enter the
            // entry that failed.
            if (skip) {
                walk.skipFailure();
            } else if (!outcome.steps.empty()) {
                walk.advance();
            }
            // Reached only when the move succeeded. If skipFailure itself fails, the flag stays
            // set and the next round skips again.
            skip = false;
            if (walk.atEnd()) return outcome;
            // A failure here counts like one of advance: the walk notes it and can be moved on
            // past it.
            if (!walk.currentEntry().isDir()) walk.describeCurrent();
            outcome.steps.push_back(walk.currentEntry().name());
        } catch (const Exception&) {
            EXPECT_TRUE(walk.failed());
            outcome.steps.push_back("! " + walk.failedPath());
            skip = true;
        }
    }
    ADD_FAILURE() << "the walk does not end";
    return outcome;
}

TEST_F(DirWalkSeam, EachFailureNamesItsOwnEntryOnceAndTheWalkGoesOnAfterIt) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        std::vector<std::string> steps;
    };
    // Arms a failure that still names its entry; as above, call 2 is the first file of the folder.
    const auto entryFails = [this](const std::string& directory, std::size_t at) {
        fake_.listings[directory].failAt = at;
        fake_.listings[directory].nextError = SystemCode{13};
        fake_.listings[directory].entryFails = true;
    };
    const Case cases[] = {
        // The status of a link into a folder that may not be searched, first in its folder.
        {"entry first in its folder",
         [&] { entryFails(name("sub"), 2); },
         {name("sub"), "! " + name("sub/x"), name("sub/y"), name("after")}},
        {"entry after a file",
         [&] { entryFails(name("sub"), 3); },
         {name("sub"), name("sub/x"), "! " + name("sub/y"), name("after")}},
        {"folder that cannot be opened",
         [&] { fake_.listings[name("sub")].openError = SystemCode{5}; },
         {name("sub"), "! " + name("sub"), name("after")}},
        {"listing that breaks off",
         [&] {
             // This failure names no entry, so the walk gives up the rest of the folder: sub/y is
             // missing from the steps and the walk goes on in the root.
             fake_.listings[name("sub")].failAt = 3;
             fake_.listings[name("sub")].nextError = SystemCode{5};
         },
         {name("sub"), name("sub/x"), "! " + name("sub"), name("after")}},
        {"time out of range",
         [&] { fake_.listings[name("sub")].records[2].lastWriteTime = INT64_MAX; },
         {name("sub"), "! " + name("sub/x"), name("sub/y"), name("after")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list(root_, {dirRecord("sub"), fileRecord("after")});
        list(name("sub"), {fileRecord("x"), fileRecord("y")});
        // Armed after both listings are set up, because the cases change the listings stored in
        // the fake.
        c.arm();
        EXPECT_EQ(walkSkipping(root_).steps, c.steps);
    }
}

TEST_F(DirWalkSeam, AWalkPlacedBeforeItsFirstEntryGoesOnPastThatEntrysFailure) {
    os_.onOpenDirectory = [](std::string_view, platform::Directory& directory) -> SystemCode {
        directory = platform::noDirectory;  // its places are their paths, served by the fake
        return {};
    };
    list(root_, {fileRecord("first"), fileRecord("after")});
    // Call 2 is "first", the entry right after the dot names.
    fake_.listings[root_].failAt = 2;
    fake_.listings[root_].nextError = SystemCode{13};
    fake_.listings[root_].entryFails = true;
    // Placed on its first entry, the walk fails in its construction: gone.
    EXPECT_THROW(DirIteratorImpl(root_, SpanMode::parentFirst, true), FileException);
    const PinnedDirectory pinned(root_);
    DirIteratorImpl walk(pinned, root_, SpanMode::parentFirst, true, DirIteratorImpl::BeforeFirst{});
    // No entry has been fetched, but the root's search is open, and that is what the end is judged
    // by.
    EXPECT_FALSE(walk.atEnd());
    EXPECT_THROW(walk.advance(), FileException);
    EXPECT_EQ(walk.failedPath(), name("first"));
    // Fetches the next entry itself, so the walk stands on "after" without another advance.
    walk.skipFailure();
    EXPECT_EQ(walk.currentEntry().name(), name("after"));
    walk.advance();
    EXPECT_TRUE(walk.atEnd());
}

TEST_F(DirWalkSeam, DirectoryThatCannotBeOpenedFailsWithItsName) {
    const SystemCode code{5};
    list(root_, {dirRecord("sub"), fileRecord("after")});
    // The directory is delivered before its search is opened, so sub is among the names although
    // nothing in it can be read.
    list(name("sub"), {fileRecord("x")}).openError = code;
    Outcome outcome = walkAll(root_);
    EXPECT_EQ(outcome.names(), names({"sub"}));
    EXPECT_EQ(outcome.failure, "FileException: " + name("sub") + ": " + systemMessage(code));

    fake_.listings[root_].openError = code;
    outcome = walkAll(root_);
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_EQ(outcome.failure, "FileException: " + root_ + ": " + systemMessage(code));
    // Neither the failed open of sub nor that of the second walk's root counts.
    EXPECT_EQ(os_.searchesOpened, 1);  // the first walk's root only
}

TEST_F(DirWalkSeam, LinkToAnOpenDirectoryIsDeliveredButNotEntered) {
    const FileId rootId{1, 1}, subId{1, 2}, sideId{1, 3};
    struct Case {
        const char* what;
        // Tells if the record of a plain directory has an identity. Without one the walk has to
        // ask for it once a link makes it necessary.
        bool recordsCarryIds;  // every entry (POSIX) or links only (Windows)
        bool identitiesKnown;
        bool followLinks;
        std::vector<std::string_view> delivered;
        int identityCalls;  // -1: not checked
    };
    // "up" and "self" lead to directories that are open and stay without contents. "side" leads
    // elsewhere. "unknown" has no identity to compare, so it is entered. "back" leads to sub,
    // which is finished by then.
    const std::vector<std::string_view> guarded = {"sub",           "sub/up",     "sub/self",
                                                   "sub/side",      "sub/side/f", "sub/unknown",
                                                   "sub/unknown/g", "back",       "back/h"};
    // The calls follow from when identities are learnt. "up" makes the walk ask for the root's,
    // which matches at once. "self" passes the root, now known, and needs sub's: already in its
    // record in the first case, one more call in the second. Later links find both known.
    // Unfollowed links are turned away before any comparison.
    const Case cases[] = {
        {"ids in every record", true, true, true, guarded, 1},
        {"ids for links only", false, true, true, guarded, 2},
        {"identities unavailable: entered as usual",
         false,
         false,
         true,
         {"sub", "sub/up", "sub/up/u", "sub/self", "sub/self/s", "sub/side", "sub/side/f", "sub/unknown",
          "sub/unknown/g", "back", "back/h"},
         -1},
        {"links not followed",
         true,
         true,
         false,
         {"sub", "sub/up", "sub/self", "sub/side", "sub/unknown", "back"},
         0},
    };
    for (const Case& c : cases) {
        fake_.identityCalls = 0;
        fake_.identities.clear();
        if (c.identitiesKnown) fake_.identities = {{root_, rootId}, {name("sub"), subId}};
        list(root_, {dirRecord("sub", c.recordsCarryIds ? std::optional(subId) : std::nullopt),
                     linkRecord("back", subId)});  // sub is done by then: not a cycle
        list(name("sub"), {linkRecord("up", rootId), linkRecord("self", subId), linkRecord("side", sideId),
                           linkRecord("unknown", std::nullopt)});
        // The files behind "up" and "self" show in the names as soon as one of these links is
        // entered.
        list(name("sub/up"), {fileRecord("u")});
        list(name("sub/self"), {fileRecord("s")});
        list(name("sub/side"), {fileRecord("f")});
        list(name("sub/unknown"), {fileRecord("g")});
        list(name("back"), {fileRecord("h")});
        const Outcome outcome = walkAll(root_, c.followLinks);
        EXPECT_EQ(outcome.failure, "") << c.what;
        EXPECT_EQ(outcome.names(), names(c.delivered)) << c.what;
        // Where identities cannot be had, the walk asks again at each link, so no count is fixed
        // for that case.
        if (c.identityCalls >= 0) {
            EXPECT_EQ(fake_.identityCalls, c.identityCalls) << c.what;
        }
    }
}

}  // namespace
}  // namespace mm
