#include "app/manifest_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.h"
#include "failure_message.h"
#include "temp_dir.h"

namespace mm {
namespace {

// SHA-256 of the empty text.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Parses the text in pieces of `piece` bytes (all at once for 0).
Manifest parse(std::string_view text, PathStyle style = PathStyle::posix, std::size_t piece = 0) {
    Manifest manifest(style);
    ManifestParser parser("m", manifest);
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.put(bytesOf(text.substr(at, piece)));
    parser.finish();
    return manifest;
}

std::string line(std::string_view path, std::string_view size = "0", std::string_view digest = emptyDigest) {
    return std::string(path) + "\t" + std::string(size) + "\t" + std::string(digest) + "\r\n";
}

TEST(ManifestReader, GoodLinesAreTakenWhereverThePiecesEnd) {
    const std::string text = line("mod.ini", "12", std::string(64, 'f')) + line("sub\\deeper\\a b.txt") +
                             line("\xc3\xa4\x01.bin", "18446744073709551615");
    for (const std::size_t piece : {0U, 1U, 2U, 7U, 64U}) {
        SCOPED_TRACE(piece);
        const Manifest manifest = parse(text, PathStyle::posix, piece);
        ASSERT_EQ(manifest.lines().size(), 3U);
        EXPECT_EQ(manifest.lines()[0].path, "mod.ini");
        EXPECT_EQ(manifest.lines()[0].size, 12U);
        EXPECT_EQ(hexText(manifest.lines()[0].digest), std::string(64, 'f'));
        EXPECT_EQ(manifest.lines()[1].path, "sub\\deeper\\a b.txt");
        EXPECT_EQ(hexText(manifest.lines()[1].digest), emptyDigest);
        EXPECT_EQ(manifest.lines()[2].size, 18446744073709551615ULL);
        EXPECT_EQ(manifest.find("sub\\deeper\\a b.txt"), 1U);
    }
    EXPECT_TRUE(parse("").lines().empty());
}

struct Malformed {
    std::string text;
    std::string message;
};

TEST(ManifestReader, MalformedLinesAreNamedWithTheirNumber) {
    const std::string good = line("a");
    const std::vector<Malformed> cases = {
        {good + "b\t0\t" + emptyDigest, "m:2: the last line does not end in CR LF"},
        {good + "b\t0\t" + emptyDigest + "\r", "m:2: the last line does not end in CR LF"},
        {"b\t0\t" + emptyDigest + "\n", "m:1: the line does not end in CR LF"},
        {good + "\r\n", "m:2: the line is empty"},
        {good + good.substr(0, 1) + "\r" + good.substr(1), "m:2: the line holds a CR before its end"},
        {line("\xc3"), "m:1: the line is not valid UTF-8"},
        {line("\xed\xa0\x80"), "m:1: the line is not valid UTF-8"},
        {"a\t0\r\n", "m:1: the line does not hold a path, a size and a digest separated by two tabs"},
        {"a\t0\t" + emptyDigest + "\t\r\n",
         "m:1: the line does not hold a path, a size and a digest separated by two tabs"},
        {line(""), "m:1: the path is empty"},
        {line("\\a"), "m:1: the path is not relative (it starts with a separator)"},
        {line("\\\\server\\share\\a"), "m:1: the path is not relative (it starts with a separator)"},
        {line("c:a"), "m:1: the path is not relative (it names a drive)"},
        {line("Z:\\a"), "m:1: the path is not relative (it names a drive)"},
        {line("a/b"), "m:1: the path holds '/' (its separator is '\\')"},
        {line("a\\\\b"), "m:1: the path has an empty, \".\" or \"..\" component"},
        {line("a\\"), "m:1: the path has an empty, \".\" or \"..\" component"},
        {line(".\\a"), "m:1: the path has an empty, \".\" or \"..\" component"},
        {line("a\\..\\b"), "m:1: the path has an empty, \".\" or \"..\" component"},
        {line("a", ""), "m:1: the size is not a decimal number of 64 bits without leading zeros"},
        {line("a", "01"), "m:1: the size is not a decimal number of 64 bits without leading zeros"},
        {line("a", "+1"), "m:1: the size is not a decimal number of 64 bits without leading zeros"},
        {line("a", "18446744073709551616"),
         "m:1: the size is not a decimal number of 64 bits without leading zeros"},
        {line("a", "0", emptyDigest.substr(1)), "m:1: the digest is not 64 lowercase hexadecimal digits"},
        {line("a", "0", "E" + emptyDigest.substr(1)),
         "m:1: the digest is not 64 lowercase hexadecimal digits"},
        {line("a", "0", emptyDigest + "0"), "m:1: the digest is not 64 lowercase hexadecimal digits"},
        {line("a", "0", "g" + emptyDigest.substr(1)),
         "m:1: the digest is not 64 lowercase hexadecimal digits"},
        // Which rule speaks when a path breaks several.
        {line("\\a/b"), "m:1: the path holds '/' (its separator is '\\')"},
        {line(std::string("\\\0", 2)), "m:1: the path holds a NUL byte"},
        {line("C:\\.."), "m:1: the path is not relative (it names a drive)"},
        {line("\xEF\xBB\xBF\\.."), "m:1: the path has an empty, \".\" or \"..\" component"},
        {line("\xEF\xBB\xBF"
              "a"),
         "m:1: the path begins with a byte-order mark"},
        {good + line("\xEF\xBB\xBF"
                     "a"),
         "m:2: the path begins with a byte-order mark"},
        {line(std::string("a\0b", 3)), "m:1: the path holds a NUL byte"},
        {line(std::string("sub\\\0", 5)), "m:1: the path holds a NUL byte"},
        {good + line("mod.manifest"), "m:2: the path is reserved (mod.manifest or mod.version)"},
        {line("mod.version"), "m:1: the path is reserved (mod.manifest or mod.version)"},
        {good + line("b") + line("a"), "m:3: the path is listed twice (first on line 1)"},
        {good + std::string(ManifestParser::maxLineLength + 1, 'x'),
         "m:2: the line is longer than 1048576 bytes"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.message);
        for (const std::size_t piece : {0U, 3U}) {
            EXPECT_EQ(testing::messageOf([&] { parse(c.text, PathStyle::posix, piece); }), c.message);
        }
    }
}

TEST(ManifestReader, NamesNextToTheRefusedOnesAreTaken) {
    // Reserved only at the top and byte for byte; a byte-order mark only at the start.
    const std::string text = line("Mod.Version") + line("MOD.MANIFEST") + line("sub\\mod.version") +
                             line("sub\\\xEF\xBB\xBFx") + line("a\xEF\xBB\xBF") + line("ab:c") +
                             line("sub\\C:x");
    EXPECT_EQ(parse(text).lines().size(), 7U);
}

TEST(ManifestReader, PathsCompareAsTheStyleComparesNames) {
    // Windows names compare by their simple lowercase forms, POSIX names by bytes.
    const std::string text = line("Dir\\\xc3\x84.txt") + line("dir\\\xc3\xa4.TXT");
    EXPECT_EQ(testing::messageOf([&] { parse(text, PathStyle::windows); }),
              "m:2: the path is listed twice (first on line 1)");
    const Manifest posix = parse(text, PathStyle::posix);
    EXPECT_EQ(posix.find("dir\\\xc3\xa4.TXT"), 1U);
    EXPECT_EQ(posix.find("DIR\\\xc3\x84.txt"), Manifest::npos);
    const Manifest windows = parse(line("Dir\\\xc3\x84.txt"), PathStyle::windows);
    EXPECT_EQ(windows.find("dIR\\\xc3\xa4.TXT"), 0U);
    EXPECT_EQ(windows.find("dIR\\a.TXT"), Manifest::npos);
}

TEST(ManifestReader, ManyLinesAreAllFound) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += line("d" + std::to_string(i % 7) + "\\f" + std::to_string(i));
    const Manifest manifest = parse(text, PathStyle::windows);
    ASSERT_EQ(manifest.lines().size(), 5000U);
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(manifest.find(manifest.lines()[i].path), i);
    EXPECT_EQ(manifest.find("d0\\f1"), Manifest::npos);
}

TEST(ManifestReader, ReadsAFileAndNamesItInMessages) {
    const testing::TempDir temp;
    const std::string good = temp.write("good", line("a") + line("b"));
    EXPECT_EQ(readManifest(good).lines().size(), 2U);
    const std::string bad = temp.write("bad", line("a") + "b");
    EXPECT_EQ(testing::messageOf([&] { readManifest(bad); }),
              bad + ":2: the last line does not end in CR LF");
    EXPECT_EQ(testing::messageOf([&] { readManifest(temp.path("none")); }),
              "Cannot open file `" + temp.path("none") + "' in mode `rb' (No such file or directory)");
}

}  // namespace
}  // namespace mm
