/*
 * Compares the line hashed for one file alone with the line a whole manifest run writes for that
 * file, then checks the messages for a file that cannot be opened or that grows while it is read.
 * Both sides are reduced to text, a line or a failure's message, so one equality covers success
 * and refusal alike. Each compared case gets its own directory, whose manifest is generated before
 * the single file is hashed.
 */
#include "app/one_file.h"

#include <gtest/gtest.h>

#include <string>

#include "app/manifest.h"
#include "app/mod_directory.h"
#include "digest/hex.h"
#include "failure/failure.h"
#include "platform_double.h"
#include "temp_dir.h"
#include "tree_check.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;

// The line or the failure, as text.
std::string lineOrFailure(std::string_view path) {
    try {
        const ManifestLine line = hashOneFile(path);
        return line.path + "\t" + std::to_string(line.size) + "\t" + hexText(line.digest) + "\r\n";
    } catch (const Exception& failure) {
        return failure.message();
    }
}

// What the writer gives for a mod that holds the file `name` alone beside
// its mod.ini: its line, or its failure.
std::string writersLineOrFailure(const TempDir& temp, const std::string& name) {
    const std::string dir = temp.path("mod");
    try {
        testing::generateManifest(dir);
    } catch (const Exception& failure) {
        return failure.message();
    }
    const std::string manifest = TempDir::read(temp.path("mod/mod.manifest"));
    const std::size_t at = manifest.find(name + "\t");
    // The cut keeps the line's own "\n": a name at 10 with its newline at 30 gives 21 characters.
    // A name not found returns the whole manifest, so the failed comparison shows what was
    // written.
    return at == std::string::npos ? manifest : manifest.substr(at, manifest.find('\n', at) + 1 - at);
}

TEST(HashOneFile, TheLineOrTheFailureIsTheWritersForThatFile) {
    struct Case {
        std::string name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"a.txt", "alpha"},     {"empty.bin", ""},        {"big.bin", std::string(100000, 'b')},
#ifndef _WIN32
        {"tab\there.txt", "x"}, {"back\\slash.txt", "x"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        temp.write("mod/mod.ini", "");
        temp.write("mod/" + c.name, c.content);
        const std::string expected = writersLineOrFailure(temp, c.name);
        EXPECT_EQ(lineOrFailure(temp.path("mod/" + c.name)), expected);
    }
}

TEST(HashOneFile, WhatCannotBeReadOrChangedWhileReadFails) {
    TempDir temp;
    temp.write("a.txt", "alpha");
    EXPECT_EQ(lineOrFailure(temp.path("none.txt")),
              "Cannot open file `" + temp.path("none.txt") + "' in mode `rb' (No such file or directory)");
    PlatformDouble platform;
    platform.onReadInput = [](PlatformDouble::Input input, std::span<std::uint8_t> buffer, std::size_t& got) {
        // One byte more than the open found.
        const ErrorNumber error = PlatformDouble::real().readInput(input, buffer, got);
        // Only the read that delivers the 5 bytes of "alpha" is altered; the later read of 0
        // passes through and ends the file at 6.
        if (got == 5) got = 6;
        return error;
    };
    EXPECT_EQ(lineOrFailure(temp.path("a.txt")),
              temp.path("a.txt") + ": the file changed while it was read (5 bytes listed, 6 read)");
    // The failure leaves by exception, so the stream must be closed during unwinding.
    EXPECT_EQ(platform.streamsOpened, platform.streamsClosed);
}

}  // namespace
}  // namespace mm
