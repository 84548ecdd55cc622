// The rule for a listed path, which the writer and the reader share.
#include "app/manifest_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "failure_message.h"
#include "path/path.h"

namespace mm {
namespace {

const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Every name of up to three pieces, each piece a byte or a run that one of
// the rules looks at.
std::vector<std::string> oddNames() {
    const std::vector<std::string> pieces = {
        "a", ".", ":", "C", "/", "\\", "\t", "\r", std::string(1, '\0'), "\xEF\xBB\xBF", "mod.version"};
    std::vector<std::string> names = {""};
    for (std::size_t from = 0, length = 0; length < 3; ++length) {
        const std::size_t to = names.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const std::string& piece : pieces) names.push_back(names[i] + piece);
        }
        from = to;
    }
    return names;
}

TEST(ManifestPathRule, TheWriterWritesExactlyThePathsTheReaderTakes) {
    for (const PathStyle style : {PathStyle::windows, PathStyle::posix}) {
        for (const std::string& relative : oddNames()) {
            SCOPED_TRACE(::testing::Message()
                         << (style == PathStyle::posix ? "posix " : "windows ") << '"' << relative << '"');
            std::string written;
            bool refused = false;
            try {
                written = listedPathOf(relative, "/full", style);
            } catch (const Exception&) {
                refused = true;
            }
            // The line the writer would write for it, as the reader sees it.
            std::string path = relative;
            if (style == PathStyle::posix) {
                const bool backslash = path.find('\\') != std::string::npos;
                std::replace(path.begin(), path.end(), '/', '\\');
                if (backslash) {
                    EXPECT_TRUE(refused);  // its line would split the name
                    continue;
                }
            }
            ManifestLine line;
            const char* problem = parseManifestLine(path + "\t0\t" + emptyDigest, line);
            EXPECT_EQ(refused, problem != nullptr) << (problem ? problem : "");
            if (!refused) {
                EXPECT_EQ(written, path);
            }
        }
    }
}

TEST(ManifestPathRule, AFoundNameHoldingASeparatorIsRefusedOnWindowsAsLinuxRefusesABackslash) {
    const std::string onLinux = testing::messageOf([] { listedPathOf("a\\b", "/m/a\\b", PathStyle::posix); });
    EXPECT_EQ(onLinux,
              "/m/a\\b: the name cannot be written into a manifest line"
              " (it holds a tab, a line break or a backslash)");
    struct Case {
        const char* found;
        PathStyle style;
        std::string message;
    };
    const Case cases[] = {
        // Wine passes such a name through from a Linux folder: once listed
        // as the file a\b of folder a, with that one's content.
        {"a\\b", PathStyle::windows, onLinux},
        {"a/b", PathStyle::windows,
         "/m/a\\b: the name cannot be written into a manifest line (it holds a '/')"},
        {"x.", PathStyle::windows, "(no failure)"},
        {"aux", PathStyle::windows, "(no failure)"},
        // On Linux the relative path's rule judges it, a folder's files one by one.
        {"a\\b", PathStyle::posix, "(no failure)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        EXPECT_EQ(testing::messageOf([&] { checkFoundName(c.found, "/m/a\\b", c.style); }), c.message);
    }
}

TEST(ManifestPathRule, OnlyTheManifestsNameIgnoresLetterCaseOnWindows) {
    struct Case {
        const char* relative;
        bool posix;
        bool windows;
    };
    const Case cases[] = {
        {"mod.manifest", true, true},       {"Mod.Manifest", false, true},
        {"MOD.MANIFEST", false, true},      {"mod.version", true, true},
        {"MOD.VERSION", false, false},      {"Mod.Version", false, false},
        {"sub\\mod.version", false, false}, {"mod.man\u0130fest", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(isReservedPath(c.relative, PathStyle::posix), c.posix);
        EXPECT_EQ(isReservedPath(c.relative, PathStyle::windows), c.windows);
    }
}

}  // namespace
}  // namespace mm
