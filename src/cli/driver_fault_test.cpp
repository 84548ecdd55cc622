// Whole runs of the driver with one platform call made to fail through the
// double: the message on standard error, the lines the manifest keeps, the
// later arguments, the exit status, and every stream and search released.
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "fs/file_failure.h"
#include "fs/system_text.h"
#include "path/path.h"
#include "failure_message.h"
#include "manifest_oracle.h"
#include "platform_double.h"
#include "system_codes.h"
#include "temp_dir.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;
using testing::withoutLineEnd;

using testing::accessDenied;
using testing::ioFailure;
using testing::notFound;

const std::string old = "old\r\n";

std::string recordName(const platform::FindRecord& record) { return fromSystemTextLenient(record.name); }

// The fixture's files with their SHA-256 digests, computed apart from the
// code under test (sha256sum).
const std::map<std::string, std::string> knownDigests = {
    {"a/mod.ini", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
    {"a/one.txt", "7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed"},
    {"b/mod.ini", "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d"},
    {"b/big.bin", "6b4e3f3d1dee15db72c519f5962bad253dfc7d4183d7e30e656259ce1eeab007"},
    {"b/sub/x.txt", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
    {"b/sub/y.txt", "ef90d9c1ec76b1edc9edfaf2c0c05359c10ccc49ae8ecf7b7fd25ce9c02e86a4"},
    {"b/z.txt", "17f165d5a5ba695f27c023a83aa2b3463e23810e360b7517127e90161eebabda"},
    {"c/mod.ini", "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6"},
    {"c/c.txt", "aa9e9b5c907d50feb410f2a84e81ab72c5ae6724d57ccc53650f9361d33dc734"},
};

// A mod's whole manifest as lines, its digests known by path.
std::vector<std::string> expectedLines(const std::filesystem::path& base, const std::string& mod) {
    return testing::expectedManifestLines(base / mod, [&mod](std::string_view relative, const std::string&) {
        return knownDigests.at(mod + "/" + std::string(relative));
    });
}

using testing::messageOf;

// The error number a fault gives this call, if it is set.
template <class Fault, class... Arguments>
ErrorNumber faultOf(const Fault& fault, const Arguments&... arguments) {
    return fault ? ErrorNumber{fault(arguments...)} : ErrorNumber{};
}

// Three mods; b has a subdirectory and a file of several chunks. The double
// is installed for the whole test; the fault hooks below decide what fails.
class DriverFaults : public ::testing::Test {
public:
    void SetUp() override {
        tmp_.write("a/mod.ini", "a");
        tmp_.write("a/one.txt", "one");
        tmp_.write("b/mod.ini", "b");
        std::string big(100000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
        tmp_.write("b/big.bin", big);
        tmp_.write("b/sub/x.txt", "x");
        tmp_.write("b/sub/y.txt", "yy");
        tmp_.write("b/z.txt", "zzz");
        tmp_.write("c/mod.ini", "c");
        tmp_.write("c/c.txt", "see");
        a_ = tmp_.path("a");
        b_ = tmp_.path("b");
        c_ = tmp_.path("c");
        sub_ = appendPath(b_, "sub");
        z_ = appendPath(b_, "z.txt");
        big_ = appendPath(b_, "big.bin");
        manifestB_ = joinPath({b_, "mod.manifest"});
        arm();
        ASSERT_EQ(run(), 0);
        ASSERT_TRUE(messages_.empty());
        for (const std::string& root : {a_, b_, c_}) {
            whole_[root] = expectedLines(tmp_.root(), relativeName(root));
            ASSERT_EQ(lines(manifest(root)), whole_[root]);
        }
        ASSERT_EQ(whole_[b_].size(), 5u);
        for (const std::string& root : {a_, b_, c_}) tmp_.write(relativeName(root) + "/mod.manifest", old);
    }

    // Routes every stream call through the fault hooks and records what
    // reaches standard error.
    void arm() {
        std::FILE* const standardErrorStream = PlatformDouble::streams().standardError();
        double_.onOpenOutput = [this](std::string_view name, std::FILE*& stream,
                                      std::optional<platform::FileId>& id) -> ErrorNumber {
            if (const ErrorNumber error = faultOf(openError_, std::string(name))) return error;
            const ErrorNumber error = PlatformDouble::real().openOutput(name, stream, id);
            if (!error) names_[keyOf(stream)] = std::string(name);
            return error;
        };
        double_.onOpenInput = [this](std::string_view name, platform::Input& input,
                                     platform::InputStatus& status) -> ErrorNumber {
            if (const ErrorNumber error = faultOf(openError_, std::string(name))) return error;
            const ErrorNumber error = PlatformDouble::real().openInput(name, input, status);
            if (error) return error;
            if (openStatus_) openStatus_(std::string(name), status);
            names_[input] = std::string(name);
            reads_[input] = 0;
            return {};
        };
        double_.onReadInput = [this](platform::Input input, std::span<std::uint8_t> buffer,
                                     std::size_t& got) -> ErrorNumber {
            const int count = ++reads_[input];
            if (const ErrorNumber error = faultOf(readError_, names_[input], count)) return error;
            const ErrorNumber error = PlatformDouble::real().readInput(input, buffer, got);
            if (error) return error;
            if (readLength_)
                got = readLength_(names_[input], count, reinterpret_cast<char*>(buffer.data()), got);
            return {};
        };
        // The double closes the input itself; this only decides the answer.
        double_.onCloseInput = [this](platform::Input input) -> ErrorNumber {
            return faultOf(closeError_, names_[input]);
        };
        double_.onWrite = [this, standardErrorStream](std::FILE* stream,
                                                      std::string_view bytes) -> ErrorNumber {
            if (stream == standardErrorStream) {
                if (standardErrorFails_) return ErrorNumber{EIO};
                messages_.push_back(withoutLineEnd(bytes));
                return {};
            }
            // A manifest line comes in pieces: held back until it is whole, so
            // a fault sees the whole line and stores none of it.
            std::string& held = held_[stream];
            held += bytes;
            if (!held.ends_with("\r\n")) return {};
            const std::string line = std::exchange(held, std::string());
            if (const ErrorNumber error = faultOf(writeError_, names_[keyOf(stream)], line)) return error;
            return PlatformDouble::streams().write(stream, line);
        };
        // The double closes the stream itself; this only decides the answer.
        double_.onCloseStream = [this](std::FILE* stream) -> ErrorNumber {
            const auto held = held_.find(stream);
            if (held != held_.end()) {
                if (!held->second.empty()) (void)PlatformDouble::streams().write(stream, held->second);
                held_.erase(held);
            }
            return faultOf(closeError_, names_[keyOf(stream)]);
        };
    }

    int run(std::vector<std::string> arguments = {}) {
        if (arguments.empty()) arguments = {"driver-fault-test", a_, b_, c_};
        messages_.clear();
        return mm::main(arguments);
    }

    std::string manifest(const std::string& root) const {
        return TempDir::read(joinPath({root, "mod.manifest"}));
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                result.push_back(text.substr(start));  // a last line without its CR LF
                break;
            }
            result.push_back(text.substr(start, end + 2 - start));
            start = end + 2;
        }
        return result;
    }

    // b's whole manifest up to the first line whose path starts with `prefix`
    // (the lines written before the walk reached it), or through the last.
    std::string linesOfB(std::string_view prefix, bool through) const {
        const std::vector<std::string>& all = whole_.at(b_);
        std::size_t end = through ? 0 : all.size();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].compare(0, prefix.size(), prefix) != 0) continue;
            if (!through) {
                end = i;
                break;
            }
            end = i + 1;
        }
        std::string text;
        for (std::size_t i = 0; i < end; ++i) text += all[i];
        return text;
    }

    std::string wholeOf(const std::string& root) const {
        std::string text;
        for (const std::string& line : whole_.at(root)) text += line;
        return text;
    }

    std::string relativeName(const std::string& root) const {
        return std::filesystem::path(std::u8string(root.begin(), root.end())).filename().string();
    }

    void expectAllReleased() const {
        EXPECT_EQ(double_.streamsOpened, double_.streamsClosed);
        EXPECT_EQ(double_.searchesOpened, double_.searchesClosed);
    }

    // Open to the tables of cases below.
    TempDir tmp_;
    PlatformDouble double_;
    std::string a_, b_, c_, sub_, z_, big_, manifestB_;
    std::map<std::string, std::vector<std::string>> whole_;

    std::function<int(const std::string& name)> openError_;
    // Changes what the open of an input file learnt of it.
    std::function<void(const std::string& name, platform::InputStatus& status)> openStatus_;
    std::function<int(const std::string& name, int readNumber)> readError_;
    // What a read delivers instead of what the file gave (a file that changes).
    std::function<std::size_t(const std::string& name, int readNumber, char* buffer, std::size_t got)>
        readLength_;
    std::function<int(const std::string& name, std::string_view piece)> writeError_;
    std::function<int(const std::string& name)> closeError_;
    bool standardErrorFails_ = false;
    std::vector<std::string> messages_;

private:
    // Streams and inputs share one table of names: no stream's address is a small number.
    static std::intptr_t keyOf(std::FILE* stream) { return reinterpret_cast<std::intptr_t>(stream); }

    std::map<std::intptr_t, std::string> names_;
    std::map<platform::Input, int> reads_;
    std::map<std::FILE*, std::string> held_;  // the start of a line not yet whole
};

// The listing names `file` by its type alone, as a POSIX listing does a
// regular file: its size and times are left to the open.
void listByTypeAlone(DriverFaults& f, std::string file) {
    const auto mark = [file](platform::FindRecord& record) {
        if (recordName(record) == file) record.awaitingStatus = true;
    };
    f.double_.onFindNext = [mark](platform::Search search, platform::FindRecord& record) {
        const SystemCode error = PlatformDouble::real().findNext(search, record);
        mark(record);
        return error;
    };
}

struct FaultCase {
    const char* what;
    std::function<void(DriverFaults&)> arm;
    std::function<std::string(DriverFaults&)> message;
    std::function<std::string(DriverFaults&)> manifestOfB;
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.what; }

class DriverFault : public DriverFaults, public ::testing::WithParamInterface<FaultCase> {};

// Fails the directory search of `directory` at its first or its last call.
void failSearch(DriverFaults& f, bool atStart, bool ofSub) {
    const std::string directory = ofSub ? f.sub_ : f.b_;
    auto search = std::make_shared<platform::Search>(nullptr);
    f.double_.onOpenSearch = [directory, atStart, search](std::string_view dir,
                                                          platform::Search& opened) -> SystemCode {
        if (atStart && dir == directory) return accessDenied;
        const SystemCode error = PlatformDouble::real().openSearch(dir, opened);
        if (!error && dir == directory) *search = opened;
        return error;
    };
    f.double_.onFindNext = [search](platform::Search handle, platform::FindRecord& record) {
        const SystemCode error = PlatformDouble::real().findNext(handle, record);
        if (handle != *search || error || !record.name.empty()) return error;
        return ioFailure;  // the call that would have found the end, its record nameless
    };
    f.double_.onCloseSearch = [search](platform::Search handle) {
        // A closed search's address may come back for another directory.
        if (handle == *search) *search = nullptr;
        PlatformDouble::real().closeSearch(handle);
    };
}

const FaultCase faultCases[] = {
    {"ManifestOpen",
     [](DriverFaults& f) {
         f.openError_ = [&f](const std::string& name) { return name == f.manifestB_ ? EACCES : 0; };
     },
     [](DriverFaults& f) {
         return "Cannot open file `" + f.manifestB_ + "' in mode `w' (Permission denied)";
     },
     [](DriverFaults&) { return old; }},
    {"InputOpen",
     [](DriverFaults& f) {
         f.openError_ = [&f](const std::string& name) { return name == f.z_ ? EACCES : 0; };
     },
     [](DriverFaults& f) { return "Cannot open file `" + f.z_ + "' in mode `rb' (Permission denied)"; },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"ReadInTheMiddle",
     [](DriverFaults& f) {
         f.readError_ = [&f](const std::string& name, int n) { return name == f.big_ && n == 2 ? EIO : 0; };
     },
     [](DriverFaults&) { return std::string(" (Input/output error)"); },
     [](DriverFaults& f) { return f.linesOfB("big.bin\t", false); }},
    {"ManifestWrite",
     [](DriverFaults& f) {
         f.writeError_ = [&f](const std::string& name, std::string_view piece) {
             return name == f.manifestB_ && piece.starts_with("z.txt\t") ? ENOSPC : 0;
         };
     },
     [](DriverFaults&) { return std::string(" (No space left on device)"); },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"ManifestClose",
     [](DriverFaults& f) {
         f.closeError_ = [&f](const std::string& name) { return name == f.manifestB_ ? ENOSPC : 0; };
     },
     [](DriverFaults& f) { return "Could not close file `" + f.manifestB_ + "' (No space left on device)"; },
     [](DriverFaults& f) { return f.wholeOf(f.b_); }},
    {"InputClose",
     [](DriverFaults& f) {
         f.closeError_ = [&f](const std::string& name) { return name == f.z_ ? EIO : 0; };
     },
     [](DriverFaults& f) { return "Could not close file `" + f.z_ + "' (Input/output error)"; },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"SubdirectorySearchOpen", [](DriverFaults& f) { failSearch(f, true, true); },
     [](DriverFaults& f) { return messageOf([&] { throw fileFailure(f.sub_, accessDenied); }); },
     [](DriverFaults& f) { return f.linesOfB("sub\\", false); }},
    {"RootSearchOpen", [](DriverFaults& f) { failSearch(f, true, false); },
     [](DriverFaults& f) { return messageOf([&] { throw fileFailure(f.b_, accessDenied); }); },
     [](DriverFaults&) { return std::string(); }},
    {"DirectoryRead", [](DriverFaults& f) { failSearch(f, false, true); },
     [](DriverFaults& f) { return messageOf([&] { throw fileFailure(f.sub_, ioFailure); }); },
     [](DriverFaults& f) { return f.linesOfB("sub\\", true); }},
    {"SystemMessageUnavailable",
     [](DriverFaults& f) {
         failSearch(f, true, true);
         f.double_.onSystemMessageText = [](SystemCode, platform::SystemText&) { return ioFailure; };
     },
     [](DriverFaults& f) {
         const std::string text = messageOf([&] { throw fileFailure(f.sub_, accessDenied); });
         EXPECT_EQ(text.rfind("failed getting error string for WinAPI error code: ", 0), 0u) << text;
         return text;
     },
     [](DriverFaults& f) { return f.linesOfB("sub\\", false); }},
    {"TimeStampOutOfRange",
     [](DriverFaults& f) {
         // z.txt's record, whichever search call delivers it.
         const auto spoil = [](platform::FindRecord& record) {
             if (recordName(record) != "z.txt") return;
             record.lastWriteTime = INT64_MAX;
             record.awaitingStatus = false;  // the listing's own status carries the time
         };
         f.double_.onFindNext = [spoil](platform::Search search, platform::FindRecord& record) {
             const SystemCode error = PlatformDouble::real().findNext(search, record);
             spoil(record);
             return error;
         };
     },
     [](DriverFaults&) {
         return std::string("The given FILETIME cannot be represented as a stdTime value.");
     },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"TimeStampOutOfRangeLearntAtTheOpen",
     [](DriverFaults& f) {
         listByTypeAlone(f, "z.txt");
         f.openStatus_ = [&f](const std::string& name, platform::InputStatus& status) {
             if (name != f.z_) return;
             status.known = true;
             status.lastWriteTime = INT64_MAX;
         };
     },
     [](DriverFaults&) {
         return std::string("The given FILETIME cannot be represented as a stdTime value.");
     },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"FileGrewWhileRead",
     [](DriverFaults& f) {
         f.readLength_ = [&f](const std::string& name, int n, char* buffer, std::size_t got) {
             if (name != f.z_ || n != 1) return got;
             buffer[got] = 'z';
             return got + 1;
         };
     },
     [](DriverFaults& f) { return f.z_ + ": the file changed while it was read (3 bytes listed, 4 read)"; },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"FileShrankWhileRead",
     [](DriverFaults& f) {
         // The second chunk finds a premature end.
         f.readLength_ = [&f](const std::string& name, int n, char*, std::size_t got) {
             return name == f.big_ && n >= 2 ? 0 : got;
         };
     },
     [](DriverFaults& f) {
         return f.big_ + ": the file changed while it was read (100000 bytes listed, 32768 read)";
     },
     [](DriverFaults& f) { return f.linesOfB("big.bin\t", false); }},
    // Listed, then gone by its open, whether the listing gave its type alone
    // or its status too: never passed over in silence.
    {"GoneByItsOpenAfterListedByType",
     [](DriverFaults& f) {
         listByTypeAlone(f, "z.txt");
         f.openError_ = [&f](const std::string& name) { return name == f.z_ ? ENOENT : 0; };
     },
     [](DriverFaults& f) {
         return "Cannot open file `" + f.z_ + "' in mode `rb' (No such file or directory)";
     },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"GoneByItsOpenAfterItsStatus",
     [](DriverFaults& f) {
         f.openError_ = [&f](const std::string& name) { return name == f.z_ ? ENOENT : 0; };
     },
     [](DriverFaults& f) {
         return "Cannot open file `" + f.z_ + "' in mode `rb' (No such file or directory)";
     },
     [](DriverFaults& f) { return f.linesOfB("z.txt\t", false); }},
    {"ReadFailsThenTheManifestCloseFailsToo",
     [](DriverFaults& f) {
         f.readError_ = [&f](const std::string& name, int n) { return name == f.big_ && n == 2 ? EIO : 0; };
         f.closeError_ = [&f](const std::string& name) { return name == f.manifestB_ ? ENOSPC : 0; };
     },
     // The close failure met on the way out does not replace the first failure.
     [](DriverFaults&) { return std::string(" (Input/output error)"); },
     [](DriverFaults& f) { return f.linesOfB("big.bin\t", false); }},
};

TEST_P(DriverFault, ReportedAndTheRunGoesOn) {
    const FaultCase& fault = GetParam();
    fault.arm(*this);
    EXPECT_EQ(run(), 1);
    const std::string expected = fault.message(*this);
    EXPECT_EQ(messages_, std::vector<std::string>{expected});
    EXPECT_EQ(manifest(a_), wholeOf(a_));
    EXPECT_EQ(manifest(b_), fault.manifestOfB(*this));
    EXPECT_EQ(manifest(c_), wholeOf(c_));
    expectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverFault, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& tested) { return tested.param.what; });

TEST_F(DriverFaults, TheManifestsOwnEntryIsCheckedAsTheListingChecksEveryEntry) {
    // Passed over, but an entry whose status the listing left to the open is
    // asked it all the same, and a failure there fails the tree.
    const struct {
        const char* what;
        std::function<SystemCode(platform::Search, platform::FindRecord&)> describe;
        std::string message;
    } cases[] = {
        {"status fails",
         [](platform::Search, platform::FindRecord&) { return ioFailure; },  // the record still names it
         messageOf([&] { throw fileFailure(manifestB_, ioFailure); })},
        {"time out of range",
         [](platform::Search search, platform::FindRecord& record) {
             const SystemCode error = PlatformDouble::real().describeEntry(search, record);
             record.lastWriteTime = INT64_MAX;
             return error;
         },
         "The given FILETIME cannot be represented as a stdTime value."},
    };
    listByTypeAlone(*this, "mod.manifest");
    // Only b's own entry: the other trees go through whole.
    platform::Search rootOfB = nullptr;
    double_.onOpenSearch = [&](std::string_view dir, platform::Search& search) {
        const SystemCode error = PlatformDouble::real().openSearch(dir, search);
        if (!error && dir == b_) rootOfB = search;
        return error;
    };
    double_.onCloseSearch = [&](platform::Search search) {
        if (search == rootOfB) rootOfB = nullptr;
        PlatformDouble::real().closeSearch(search);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        double_.onDescribeEntry = [&](platform::Search search, platform::FindRecord& record) {
            if (search == rootOfB && recordName(record) == "mod.manifest") return c.describe(search, record);
            return PlatformDouble::real().describeEntry(search, record);
        };
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        EXPECT_EQ(wholeOf(b_).rfind(manifest(b_), 0), 0u);  // what was written is the start of b's lines
        EXPECT_EQ(manifest(c_), wholeOf(c_));
        expectAllReleased();
    }
}

TEST_F(DriverFaults, RelativeArgumentWithoutACurrentDirectory) {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(tmp_.root());
    double_.onCurrentDirectory = [](std::span<platform::SystemUnit>, std::uint32_t&) { return accessDenied; };
    const int status = run({"driver-fault-test", "a", b_, c_});
    std::filesystem::current_path(saved);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(messages_,
              std::vector<std::string>{messageOf([] { throw fileFailure("getcwd", accessDenied); })});
    EXPECT_EQ(manifest(a_), old);
    EXPECT_EQ(manifest(b_), wholeOf(b_));
    EXPECT_EQ(manifest(c_), wholeOf(c_));
    expectAllReleased();
}

TEST_F(DriverFaults, AttributeQueriesOfAnArgument) {
    const std::string marker = joinPath({b_, "mod.ini"});
    enum class Outcome { silent, reported, uncaught, missingMarker };
    struct Case {
        int failing;  // which query of b fails: its existence, its directory test, its marker
        SystemCode error;
        Outcome outcome;
    };
    const Case cases[] = {
        {1, notFound, Outcome::silent},
        {1, accessDenied, Outcome::reported},  // once passed over in silence, exit status 0
        {2, accessDenied, Outcome::uncaught},
        {3, notFound, Outcome::missingMarker},
        // Once "missing mod.ini" and exit status 0 for a mod that could not be examined.
        {3, accessDenied, Outcome::reported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.failing << " " << c.error.value);
        for (const std::string& root : {a_, b_, c_}) tmp_.write(relativeName(root) + "/mod.manifest", old);
        int queriesOfB = 0;
        const auto fails = [&](std::string_view path) {
            const bool failing = (path == b_ || path == marker) && ++queriesOfB == c.failing;
            return failing ? c.error : SystemCode{};
        };
        double_.onFileAttributes = [&](std::string_view path, std::uint32_t& attributes) {
            if (const SystemCode error = fails(path)) return error;
            return PlatformDouble::real().fileAttributes(path, attributes);
        };
        // The marker's own status: a link there counts whatever it leads to.
        double_.onEntryAttributes = [&](std::string_view path, std::uint32_t& attributes) {
            EXPECT_EQ(path.substr(path.size() - 7), "mod.ini");
            if (const SystemCode error = fails(path)) return error;
            return PlatformDouble::real().entryAttributes(path, attributes);
        };
        if (c.outcome == Outcome::uncaught) {
            // Not caught: the run ends there with its report, c is never looked at.
            EXPECT_EQ(run(), 1);
            ASSERT_EQ(messages_.size(), 1u);
            // Its line ends as the stream writes them, CR LF here or the C runtime's own.
            std::string report = messages_[0];
            std::erase(report, '\r');
            EXPECT_TRUE(report.starts_with("\nmodmanifest: uncaught FileException\n")) << report;
            EXPECT_TRUE(
                report.ends_with("\n  message: " + messageOf([&] { throw fileFailure(b_, accessDenied); })))
                << report;
            EXPECT_EQ(manifest(c_), old);
        } else {
            EXPECT_EQ(run(), c.outcome == Outcome::reported ? 1 : 0);
            std::vector<std::string> expected;
            if (c.outcome == Outcome::reported)
                expected.push_back(
                    messageOf([&] { throw fileFailure(c.failing == 3 ? marker : b_, accessDenied); }));
            if (c.outcome == Outcome::missingMarker) expected.push_back("missing mod.ini");
            EXPECT_EQ(messages_, expected);
            EXPECT_EQ(manifest(c_), wholeOf(c_));
        }
        EXPECT_EQ(manifest(a_), wholeOf(a_));
        EXPECT_EQ(manifest(b_), old);
        expectAllReleased();
    }
}

TEST_F(DriverFaults, StandardErrorThatCannotBeWrittenEndsTheRun) {
    tmp_.write("lone/readme.txt", "no marker");
    standardErrorFails_ = true;
    EXPECT_EQ(messageOf([&] {
                  run({"driver-fault-test", a_, tmp_.path("lone"), c_});
              }),
              " (Input/output error)");
    EXPECT_EQ(manifest(a_), wholeOf(a_));
    EXPECT_EQ(manifest(c_), old);
    expectAllReleased();
}

}  // namespace
}  // namespace mm
