// The manifest writer on small trees, against lines written out here: the
// digests are those of sha256sum, the order that of the standard library's
// listing, so nothing is taken from the code under test.
#include "app/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/manifest_format.h"
#include "failure/failure.h"
#include "failure_message.h"
#include "listing_fake.h"
#include "manifest_oracle.h"
#include "path/path.h"
#include "platform_double.h"
#include "temp_dir.h"
#include "tree_check.h"

namespace mm {
namespace {

using testing::fileRecord;
using testing::generateManifest;
using testing::ListingFake;
using testing::messageOf;
using testing::PlatformDouble;
using testing::TempDir;

// Contents of the fixture's files and their SHA-256 digests.
const std::string bigContent = [] {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "0123456789";
    return text;
}();
const std::map<std::string, std::string> digestOf = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"[mod]\n", "7b83dd013cf3f8ea810354fc40b0c7ab921648d1c12a6639f4b43b4d38c0ee30"},
    {"x", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
    {"sub-version", "f7ce6637073ab8f806780fa4981d06a990ff49787ad65b45cfffa39dc3d72af1"},
    {"upper", "aee610558292023758a4229ddcf75f167c9904313a83cf795232ed7f7e2131c9"},
    {bigContent, "f37c352ca0c2e4568e2c6932e831f74157d5fab2f3a3f3a6bbbed70ed1f888b6"},
};

// The whole manifest of `root`, its digests known by content.
std::string expectedManifest(const std::filesystem::path& root) {
    std::string text;
    for (const std::string& line : testing::expectedManifestLines(
             root, [](std::string_view, const std::string& content) { return digestOf.at(content); })) {
        text += line;
    }
    return text;
}

TEST(GenerateManifest, ListsEveryFileButTheTwoReservedNamesAtTheTop) {
    TempDir tmp;
    tmp.write("mod/mod.ini", "[mod]\n");
    tmp.write("mod/empty.txt", "");
    // A folder whose names ignore case holds one of the two only: the other
    // case then, which is listed as any other file.
    const bool posix = nativePathStyle == PathStyle::posix;
    if (posix) tmp.write("mod/mod.version", "x");
    tmp.write("mod/MOD.VERSION", "upper");
    tmp.write("mod/textures/ui/big.dds", bigContent);
    tmp.write("mod/sub/mod.version", "sub-version");
    tmp.write("mod/sub/mod.manifest", "x");
    tmp.write("mod/mod.manifest", "stale content that must go");
    const std::string dir = tmp.path("mod");

    generateManifest(dir);
    const std::string written = TempDir::read(joinPath({dir, "mod.manifest"}));
    EXPECT_EQ(written, expectedManifest(tmp.root() / "mod"));
    // The names that must be there, whatever the listing order.
    for (const std::string line :
         {"mod.ini\t6\t7b83dd013cf3f8ea810354fc40b0c7ab921648d1c12a6639f4b43b4d38c0ee30\r\n",
          "empty.txt\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\r\n",
          "textures\\ui\\big."
          "dds\t40000\tf37c352ca0c2e4568e2c6932e831f74157d5fab2f3a3f3a6bbbed70ed1f888b6\r\n",
          "sub\\mod.version\t11\tf7ce6637073ab8f806780fa4981d06a990ff49787ad65b45cfffa39dc3d72af1\r\n",
          "sub\\mod.manifest\t1\t2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\r\n"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line;
    }
    const std::string upper =
        "MOD.VERSION\t5\taee610558292023758a4229ddcf75f167c9904313a83cf795232ed7f7e2131c9\r\n";
    // Only "mod.version" itself is the version file (once left out on Windows).
    EXPECT_NE(written.find(upper), std::string::npos);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 6);

    // Unchanged tree, byte-identical manifest.
    generateManifest(dir);
    EXPECT_EQ(TempDir::read(joinPath({dir, "mod.manifest"})), written);
}

TEST(GenerateManifest, MarkerThatIsADirectoryGivesAnEmptyManifest) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.root() / "mod" / "mod.ini");
    generateManifest(tmp.path("mod"));
    EXPECT_EQ(TempDir::read(joinPath({tmp.path("mod"), "mod.manifest"})), "");
}

TEST(ListedPathOf, ComponentsJoinedByBackslashAndNamesTheReaderWouldRefuse) {
    const std::string_view breaks = "it holds a tab, a line break or a backslash";
    struct Case {
        PathStyle style;
        std::string_view relative;
        std::string_view expected;  // the line's path, or the why of the refusal
        bool refused = false;
    };
    const Case cases[] = {
        {PathStyle::windows, "mod.ini", "mod.ini"},
        {PathStyle::windows, "textures\\ui\\icon.dds", "textures\\ui\\icon.dds"},
        {PathStyle::posix, "textures/ui/icon.dds", "textures\\ui\\icon.dds"},
        {PathStyle::posix, "caf\xC3\xA9/x", "caf\xC3\xA9\\x"},
        // Only at the top does it read as a drive; a byte-order mark only on
        // the first line, which the writer judges apart.
        {PathStyle::posix, "sub/C:x", "sub\\C:x"},
        {PathStyle::posix, "sub/\xEF\xBB\xBFx", "sub\\\xEF\xBB\xBFx"},
        {PathStyle::posix, "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {PathStyle::posix, "a\\b", breaks, true},
        {PathStyle::posix, "tab\there", breaks, true},
        {PathStyle::posix, "dir\r/x", breaks, true},
        {PathStyle::posix, "line\nbreak", breaks, true},
        {PathStyle::windows, "tab\there", breaks, true},
        {PathStyle::windows, "line\nbreak", breaks, true},
        {PathStyle::posix, "C:x", "it names a drive", true},
        {PathStyle::windows, "z:\\x", "it names a drive", true},
        {PathStyle::windows, "a/b", "it holds a '/'", true},  // Windows names hold none; should one come
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.relative);
        if (!c.refused) {
            EXPECT_EQ(listedPathOf(c.relative, "/full", c.style), c.expected);
            continue;
        }
        EXPECT_EQ(messageOf([&] { listedPathOf(c.relative, "/m/odd\tname", c.style); }),
                  "/m/odd\\x09name: the name cannot be written into a manifest line (" +
                      std::string(c.expected) + ")");
    }
}

TEST(GenerateManifest, ANameBeginningWithAByteOrderMarkIsRefusedOnlyWhereItWouldOpenTheManifest) {
    const std::string bom = "\xEF\xBB\xBFx";
    const std::string emptyLine = "\t0\t" + digestOf.at("") + "\r\n";
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first" : "second");
        TempDir tmp;
        tmp.write("mod/mod.ini", "");
        tmp.write("mod/" + bom, "");
        const std::string dir = tmp.path("mod");
        PlatformDouble os;
        ListingFake listings(os);
        // The system's order, whatever the file system's.
        if (first) {
            listings.list(dir, {fileRecord(bom), fileRecord("mod.ini")});
            EXPECT_EQ(
                messageOf([&] { generateManifest(dir); }),
                appendPath(dir, bom) +
                    ": the name cannot be written into a manifest line (it begins with a byte-order mark)");
            EXPECT_EQ(os.streamsOpened, 1);  // the manifest alone: the file is not read
            EXPECT_EQ(TempDir::read(joinPath({dir, "mod.manifest"})), "");
        } else {
            listings.list(dir, {fileRecord("mod.ini"), fileRecord(bom)});
            generateManifest(dir);
            EXPECT_EQ(TempDir::read(joinPath({dir, "mod.manifest"})),
                      "mod.ini" + emptyLine + bom + emptyLine);
        }
    }
}

TEST(GenerateManifest, ALastBufferThatCannotBeWrittenAtTheCloseIsAFailure) {
    // A device that takes no byte: the lines wait in the stream's buffer
    // until the close, which cannot write them out. (Wine's C runtime closes
    // such a stream as if all were well.)
    const char* const full = nativePathStyle == PathStyle::windows ? "Z:\\dev\\full" : "/dev/full";
    if (std::FILE* probe = std::fopen(full, "wb")) {
        std::fclose(probe);
    } else {
        GTEST_SKIP() << "no device " << full << " that refuses every write";
    }
    TempDir tmp;
    tmp.write("mod/mod.ini", "[mod]\n");
    const std::string dir = tmp.path("mod");
    PlatformDouble os;
    os.onOpenOutput = [full](std::string_view, std::FILE*& stream,
                             std::optional<platform::FileId>&) -> ErrorNumber {
        stream = std::fopen(full, "wb");
        return stream == nullptr ? ErrorNumber{errno} : ErrorNumber{};
    };
    EXPECT_EQ(messageOf([&] { generateManifest(dir); }),
              "Could not close file `" + joinPath({dir, "mod.manifest"}) + "' (No space left on device)");
}

#ifndef _WIN32
TEST(GenerateManifest, NameTheReaderWouldRefuseFailsAfterTheLinesBeforeIt) {
    const struct {
        std::string name;
        std::string why;
    } cases[] = {
        {"a\\b", "it holds a tab, a line break or a backslash"},
        {"C:x", "it names a drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        tmp.write("mod/mod.ini", "[mod]\n");
        tmp.write("mod/" + c.name, "x");
        const std::string dir = tmp.path("mod");
        const std::string message = messageOf([&] { generateManifest(dir); });
        EXPECT_EQ(message, appendPath(dir, c.name) + ": the name cannot be written into a manifest line (" +
                               c.why + ")");
        const std::string written = TempDir::read(joinPath({dir, "mod.manifest"}));
        EXPECT_TRUE(written.empty() || written == "mod.ini\t6\t" + digestOf.at("[mod]\n") + "\r\n")
            << written;
    }
}
#endif

}  // namespace
}  // namespace mm
