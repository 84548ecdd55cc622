// The driver's loop in-process: which arguments get a manifest, what reaches
// standard error, the exit status.
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "failure_message.h"
#include "path/path.h"
#include "platform_double.h"
#include "temp_dir.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;
using testing::withoutLineEnd;

// The whole manifest expected for a mod whose only file is a mod.ini holding "a": path, size 1 and
// digest, parted by tabs and ended by CR LF. Tests that compare against it must write exactly that
// one byte.
constexpr const char* modIniLine =
    "mod.ini\t1\tca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\r\n";

class Driver : public ::testing::Test {
protected:
    Driver() {
        // Each captured write becomes one entry without its line end, so tests compare whole
        // messages and their number.
        double_.captureStandardError(
            [this](std::string_view bytes) { messages_.push_back(withoutLineEnd(bytes)); });
    }

    int run(std::vector<std::string> arguments) {
        // Cleared first, so messages_ holds only what the latest run reported.
        messages_.clear();
        return mm::main(arguments);
    }
    std::string manifestOf(const std::string& dir) const {
        return TempDir::read(joinPath({dir, "mod.manifest"}));
    }
    bool hasManifest(const std::string& dir) const {
        return std::filesystem::exists(std::filesystem::path(joinPath({dir, "mod.manifest"})));
    }

    TempDir tmp_;
    PlatformDouble double_;
    std::vector<std::string> messages_;
};

TEST_F(Driver, OnlyModDirectoriesGetAManifestAndTheStatusStaysZero) {
    tmp_.write("a/mod.ini", "a");
    tmp_.write("lone/readme.txt", "no marker");
    tmp_.write("c/mod.ini", "a");
    tmp_.write("file.txt", "not a directory");
    std::filesystem::create_directories(tmp_.root() / "d" / "mod.ini");  // a marker of any kind counts
    const std::string a = tmp_.path("a"), lone = tmp_.path("lone"), c = tmp_.path("c"), d = tmp_.path("d");

    // The empty argument, the absent path and the plain file are passed over in silence; of the
    // directories, only lone lacks the marker and accounts for the single message. None of these
    // raises the status above 0.
    EXPECT_EQ(run({"prog", "", tmp_.path("nothing-here"), tmp_.path("file.txt"), a, lone, c, d}), 0);
    EXPECT_EQ(messages_, std::vector<std::string>{"missing mod.ini"});
    EXPECT_EQ(manifestOf(a), modIniLine);
    EXPECT_EQ(manifestOf(c), modIniLine);
    // The marker in d is itself an empty directory, so there is no file to list and the manifest
    // has no lines.
    EXPECT_EQ(manifestOf(d), "");
    EXPECT_FALSE(hasManifest(lone));
}

TEST_F(Driver, NothingButTheProgramNameDoesNothing) {
    EXPECT_EQ(run({"prog"}), 0);
    // Even a list without the program name must be accepted.
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Driver, RelativeArgumentsAndTheProgramNameAreResolvedFromTheCurrentDirectory) {
    tmp_.write("mods/alpha/mod.ini", "a");
    tmp_.write("gen/mod.ini", "a");
    const std::filesystem::path saved = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back before any expectation
    // is checked.
    std::filesystem::current_path(tmp_.root());
    // Position 0 names a mod directory here and gets a manifest like any other argument; the
    // second argument also ends in a separator.
    const int status = run({"gen", nativePathStyle == PathStyle::windows ? "mods\\alpha\\" : "mods/alpha/"});
    std::filesystem::current_path(saved);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(manifestOf(tmp_.path("gen")), modIniLine);
    EXPECT_EQ(manifestOf(tmp_.path("mods/alpha")), modIniLine);
}

TEST_F(Driver, ACaughtFailureIsReportedTheRunGoesOnAndTheStatusIsOne) {
    tmp_.write("a/mod.ini", "a");
    tmp_.write("b/mod.ini", "a");
    const std::string a = tmp_.path("a"), b = tmp_.path("b");
    const std::string manifestA = joinPath({a, "mod.manifest"});
    // Only the opening of a's manifest fails; every other output goes to the real platform, so b's
    // manifest is truly written.
    double_.onOpenOutput = [&](std::string_view name, std::FILE*& stream,
                               std::optional<platform::FileId>& id) -> ErrorNumber {
        if (name == manifestA) return ErrorNumber{EACCES};
        return PlatformDouble::real().openOutput(name, stream, id);
    };
    EXPECT_EQ(run({"prog", a, b}), 1);
    // Exactly one message, and b's manifest below shows that the failure in a did not end the
    // loop.
    EXPECT_EQ(messages_, std::vector<std::string>{"Cannot open file `" + manifestA +
                                                  "' in mode `w' (Permission denied)"});
    EXPECT_EQ(manifestOf(b), modIniLine);
}

}  // namespace
}  // namespace mm
