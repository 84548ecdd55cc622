#include "app/manifest_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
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

// The span points into the caller's characters and copies nothing, so the text must outlive its
// use.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Parses the text in pieces of `piece` bytes (all at once for 0); with
// `comparisons`, the manifest counts its comparisons of paths there.
Manifest parse(std::string_view text, PathStyle style = PathStyle::posix, std::size_t piece = 0,
               std::uint64_t* comparisons = nullptr) {
    Manifest manifest(style, comparisons);
    ManifestParser parser("m", manifest);
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.put(bytesOf(text.substr(at, piece)));
    parser.finish();
    return manifest;
}

// The defaults make a well-formed line, so a test that replaces one field puts exactly that field
// to the test. The size and digest need not belong to any real content, since the parser checks
// their form alone.
std::string line(std::string_view path, std::string_view size = "0", std::string_view digest = emptyDigest) {
    return std::string(path) + "\t" + std::string(size) + "\t" + std::string(digest) + "\r\n";
}

TEST(ManifestReader, GoodLinesAreTakenWhereverThePiecesEnd) {
    // The third path holds a two-byte character and the control byte 0x01, both of which are
    // allowed, and its size is 2^64 - 1, the largest that 64 bits hold. One more is refused in the
    // table of malformed lines.
    const std::string text = line("mod.ini", "12", std::string(64, 'f')) + line("sub\\deeper\\a b.txt") +
                             line("\xc3\xa4\x01.bin", "18446744073709551615");
    // Pieces of one byte split the text at every possible place, between CR and LF and inside the
    // two-byte character too, so a line has to be put together from what earlier pieces left.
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
    // No bytes at all are a valid manifest of no lines: there is no open line for finish() to
    // refuse.
    EXPECT_TRUE(parse("").lines().empty());
}

// A text to parse and the whole message it must raise, including the name "m" that parse() gives
// the parser and the number of the line at fault.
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
    // Reserved only at the top and byte for byte; a byte-order mark only at
    // the manifest's start, so any later line may begin with U+FEFF.
    const std::string text = line("Mod.Version") + line("MOD.MANIFEST") + line("sub\\mod.version") +
                             line("sub\\\xEF\xBB\xBFx") + line("a\xEF\xBB\xBF") + line("ab:c") +
                             line("sub\\C:x") + line("\xEF\xBB\xBFz");
    EXPECT_EQ(parse(text).lines().size(), 8U);
}

TEST(ManifestReader, InWindowsStyleTheManifestsNameIgnoresTheCaseOfAsciiLetters) {
    for (const std::string name : {"MOD.MANIFEST", "Mod.Manifest", "mod.version"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::messageOf([&] { parse(line("a") + line(name), PathStyle::windows); }),
                  "m:2: the path is reserved (mod.manifest or mod.version)");
    }
    // U+0130 is no 'i' to Windows, though its simple lowercase form is; the
    // version file is "mod.version" alone, so a manifest written on Linux
    // with a line for MOD.VERSION is read on Windows (once refused there).
    const std::string listed =
        line("mod.man\u0130fest") + line("sub\\MOD.VERSION") + line("MOD.VERSION") + line("Mod.Version");
    EXPECT_EQ(parse(listed, PathStyle::windows).lines().size(), 4U);
}

constexpr PathStyle bothStyles[] = {PathStyle::posix, PathStyle::windows};

const char* nameOf(PathStyle style) { return style == PathStyle::posix ? "posix" : "windows"; }

TEST(ManifestReader, OnlyTheSameBytesAreListedTwice) {
    // Letter case, and k beside U+212A KELVIN SIGN: two lines in either style.
    const std::string text = line("Dir\\\xc3\x84.txt") + line("dir\\\xc3\xa4.TXT") + line("MOD.INI") +
                             line("mod.ini") + line("k") + line("\xe2\x84\xaa");
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        const Manifest manifest = parse(text, style);
        ASSERT_EQ(manifest.lines().size(), 6U);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(manifest.find(manifest.lines()[i].path), i);
        EXPECT_EQ(manifest.find("DIR\\\xc3\x84.txt"), Manifest::npos);  // find is byte for byte
        // The seventh line repeats the bytes of the fifth, "k". The sixth, the Kelvin sign, folds
        // to the same letter but is not taken for the first listing.
        EXPECT_EQ(testing::messageOf([&] { parse(text + line("k"), style); }),
                  "m:7: the path is listed twice (first on line 5)");
    }
}

TEST(ManifestReader, TheFirstBadLineIsReportedWhetherARepeatOrAnotherFault) {
    const std::string bad = "x\t0\r\n";
    const std::vector<Malformed> cases = {
        {line("a") + line("b") + line("a") + bad, "m:3: the path is listed twice (first on line 1)"},
        {line("a") + bad + line("a"),
         "m:2: the line does not hold a path, a size and a digest separated by two tabs"},
        {line("b") + line("a") + line("c") + line("a") + line("b"),
         "m:4: the path is listed twice (first on line 2)"},
        {line("a") + line("a") + "b", "m:2: the path is listed twice (first on line 1)"},
        {line("a") + line("a") + std::string(ManifestParser::maxLineLength + 1, 'x'),
         "m:2: the path is listed twice (first on line 1)"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.message);
        for (const PathStyle style : bothStyles) {
            EXPECT_EQ(testing::messageOf([&] { parse(c.text, style, 3); }), c.message);
        }
    }
}

TEST(ManifestReader, EachLineReadsBackWholeWhereverItsFolderAndContentRecur) {
    // Folders met again after others, a folder's path as long as a line
    // allows beside short ones, the top between them, names in several
    // folders, one content on many lines and one digest with two sizes.
    const std::string deep = std::string(ManifestParser::maxLineLength - 300, 'd');
    const std::string other(64, 'f');
    const std::vector<std::string> text = {
        line("a\\x"),
        line("a\\b\\y", "3", other),
        line("top"),
        line(deep + "\\n"),
        line("a\\z", "3", other),
        line("a\\b\\w", "4", other),
        line(deep + "\\" + std::string(150, 'm')),
        line("a\\b\\c\\v"),
        line("A\\x"),
        // The names of a folder before, in their order: shared, not repeated.
        line("c\\y"),
        line("c\\w", "4", other),
    };
    std::string all;
    for (const std::string& each : text) all += each;
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        const Manifest manifest = parse(all, style, 4096);
        ASSERT_EQ(manifest.lines().size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const ManifestLine got = manifest.lines()[i];
            EXPECT_EQ(line(got.path, std::to_string(got.size), hexText(got.digest)), text[i]);
            EXPECT_EQ(manifest.find(got.path), i);
        }
        // A path repeated in a folder met again, and one at the top.
        EXPECT_EQ(testing::messageOf([&] { parse(all + line("a\\b\\y") + line("q"), style); }),
                  "m:12: the path is listed twice (first on line 2)");
        EXPECT_EQ(testing::messageOf([&] { parse(all + line(deep + "\\n"), style); }),
                  "m:12: the path is listed twice (first on line 4)");
        EXPECT_EQ(testing::messageOf([&] { parse(line("b") + all + line("b"), style); }),
                  "m:13: the path is listed twice (first on line 1)");
    }
}

TEST(ManifestMatch, TheSameBytesFirstThenInWindowsStyleALineOfTheSameFormNotYetMatched) {
    const std::string text = line("Sub\\a.txt") + line("sub\\A.TXT") + line("k") + line("b");
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        const bool windows = style == PathStyle::windows;
        const Manifest manifest = parse(text, style);
        // One mark for each line, numbered as in lines() and not by place in the sorted index;
        // match() gives back positions of the same kind.
        MatchMarks marks(manifest.lines().size());
        // Its own line even where another of the same form comes first.
        EXPECT_EQ(manifest.match("sub\\A.TXT", marks), 1U);
        EXPECT_EQ(manifest.match("Sub\\a.txt", marks), 0U);
        // A line's own bytes find it even when it is taken: the caller then
        // knows that a file came before.
        marks[3] = true;
        EXPECT_EQ(manifest.match("b", marks), 3U);
        EXPECT_EQ(manifest.match("B", marks), Manifest::npos);  // the one line of its form is taken
        EXPECT_EQ(manifest.match("\xe2\x84\xaa", marks), windows ? 2U : Manifest::npos);
        // Other letter case: each line of the form once, then none.
        const std::size_t first = manifest.match("SUB\\A.txt", marks);
        if (!windows) {
            EXPECT_EQ(first, Manifest::npos);
            continue;
        }
        ASSERT_LT(first, 2U);
        // Without this mark the next call could answer with the same line again, as match() leaves
        // the marking to its caller.
        marks[first] = true;
        EXPECT_EQ(manifest.match("SUB\\A.txt", marks), 1 - first);
        marks[1 - first] = true;
        EXPECT_EQ(manifest.match("SUB\\A.txt", marks), Manifest::npos);
        // A spelling not asked for before gets nothing either: the marks are on the lines, not on
        // the names that matched them.
        EXPECT_EQ(manifest.match("sub\\a.txt", marks), Manifest::npos);
    }
}

TEST(ManifestReader, ManyLinesAreAllFound) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += line("d" + std::to_string(i % 7) + "\\f" + std::to_string(i));
    const Manifest manifest = parse(text, PathStyle::windows);
    ASSERT_EQ(manifest.lines().size(), 5000U);
    // The index is sorted by path, so "f10" comes before "f3", but the position given must be the
    // one in the manifest.
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(manifest.find(manifest.lines()[i].path), i);
    // File 1 went into folder d1, as 1 % 7 is 1, so this path joins a real folder and a real file
    // name that were never listed together.
    EXPECT_EQ(manifest.find("d0\\f1"), Manifest::npos);
}

TEST(ManifestWithin, TheLinesAtOrBelowAFolderAsTheStyleComparesNames) {
    // In plain byte order the space of "a b" and the dot of "a.txt" come before the backslash,
    // which would put such names between "a" and "a\b" and break up the folder's range. They are
    // here to show that the lines of a folder stay together and that its neighbours stay out.
    const std::vector<std::string> paths = {"a",     "a.txt",  "a\\b", "a\\b\\c", "A\\d",
                                            "ab\\e", "a b\\f", "b",    "a\\b.x",  "\xe2\x84\xaa\\g"};
    std::string text;
    for (const std::string& path : paths) text += line(path);
    const struct {
        PathStyle style;
        std::string folder;
        std::vector<std::string> expected;  // sorted
    } cases[] = {
        {PathStyle::posix, "a", {"a", "a\\b", "a\\b.x", "a\\b\\c"}},
        {PathStyle::posix, "a\\b", {"a\\b", "a\\b\\c"}},
        {PathStyle::posix, "A", {"A\\d"}},
        {PathStyle::posix, "k", {}},
        {PathStyle::posix, "c", {}},
        {PathStyle::windows, "a", {"A\\d", "a", "a\\b", "a\\b.x", "a\\b\\c"}},
        {PathStyle::windows, "A\\B", {"a\\b", "a\\b\\c"}},
        {PathStyle::windows, "K", {"\xe2\x84\xaa\\g"}},
        {PathStyle::windows, "a b", {"a b\\f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << nameOf(c.style) << " " << c.folder);
        const Manifest manifest = parse(text, c.style);
        std::vector<std::string> got;
        // within() gives positions in the order of the index, which depends on the style. The
        // paths are collected and sorted by their bytes so that one expected list can be written
        // for each case.
        for (const std::uint32_t at : manifest.within(c.folder)) got.push_back(manifest.lines()[at].path);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(manifest.within("").size(), paths.size());
    }
}

// How many comparisons n lines may cost, to be read and then each looked up
// once: a generous multiple of n log2 n, still far below a quadratic cost
// (n * n / 2 is about 40 times more for 8,192 lines, 70 times for twice as many).
double bound(std::size_t n) { return 8.0 * static_cast<double>(n) * std::log2(static_cast<double>(n)); }

// Reads the lines, then looks each up as a file met on disk would be, in
// an order other than the manifest's; gives the comparisons made.
std::uint64_t readAndLookUp(const std::vector<std::string>& paths, PathStyle style) {
    std::string text;
    for (const std::string& path : paths) text += line(path);
    std::uint64_t comparisons = 0;
    const Manifest manifest = parse(text, style, 0, &comparisons);
    MatchMarks marks(paths.size());
    for (std::size_t i = paths.size(); i-- > 0;) {
        EXPECT_EQ(manifest.match(paths[i], marks), i);
        EXPECT_EQ(manifest.find(paths[i]), i);
    }
    return comparisons;
}

constexpr std::uint64_t fnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t fnvPrime = 1099511628211ULL;
// A mask of 20 one bits, 1,048,575. It is also the last index of the table of tails in
// floodPaths().
constexpr std::uint64_t low20 = (1U << 20) - 1;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = fnvOffset;
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would change the upper bits of the hash. The product wraps modulo 2^64, as unsigned
    // arithmetic does.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * fnvPrime;
    return hash;
}

// Paths whose FNV-1a-64 hashes agree in their low 20 bits, so that a table
// probing on those bits puts them all on one chain. A step of the hash is
// invertible modulo 2^20, the prime being odd: three bytes chosen backwards
// from the common target lead there from each state they can, and a path
// gets bytes after its unique start until its state is one of those. No
// letter is uppercase, so the hash of folded code points is the same.
std::vector<std::string> floodPaths(std::size_t count) {
    // Free of the backslash, slash, tab and colon, so that added characters neither start a new
    // component nor make the reader refuse the path.
    const std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz_-+=!#$%&()[]{}~@^,;'";
    std::uint64_t inverse = fnvPrime;  // Newton's steps, each doubling the bits that are right
    // The square of an odd number is 1 modulo 8, so the prime itself is an inverse right in 3
    // bits. The steps bring that to 6, 12, 24, 48 and then past 64, well beyond the 20 bits used
    // here.
    for (int i = 0; i < 6; ++i) inverse *= 2 - fnvPrime * inverse;
    const std::uint64_t target = 0x5A5A5;
    // Built on the first call and kept for later ones, which can share it because the target is
    // the same constant each time. The lambda runs at once, so its references to the locals do not
    // outlive them.
    static const std::vector<std::string> tails = [&] {
        std::vector<std::string> table(low20 + 1);
        for (const char third : alphabet) {
            for (const char second : alphabet) {
                for (const char first : alphabet) {
                    // Undoes one step of fnv1a(), which xors and then multiplies: multiply by the
                    // inverse, then xor the same byte. The last character is undone first. Twenty
                    // bits are enough, as the low bits of a product depend on the low bits of its
                    // factors alone.
                    std::uint64_t state = ((target * inverse) ^ static_cast<unsigned char>(third)) & low20;
                    state = ((state * inverse) ^ static_cast<unsigned char>(second)) & low20;
                    state = ((state * inverse) ^ static_cast<unsigned char>(first)) & low20;
                    // Several triples may lead from the same state; the last one stays, and any of
                    // them would do.
                    table[state] = {first, second, third};
                }
            }
        }
        return table;
    }();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        char start[32];
        // For i = 65 this gives "d01\f0000065". The number has a fixed width within these counts,
        // so the starts differ and no characters added later can make two paths equal.
        std::snprintf(start, sizeof start, "d%02zu\\f%07zu", i % 64, i);
        std::string path = start;
        // The 57 characters give at most 185,193 triples for 1,048,576 states, so fewer than one
        // state in five has a tail. Characters are added, each moving the hash to another state,
        // until one with a tail is reached.
        for (std::size_t k = 0; tails[fnv1a(path) & low20].empty(); ++k)
            path += alphabet[k % alphabet.size()];
        path += tails[fnv1a(path) & low20];
        paths.push_back(std::move(path));
    }
    // Checks the construction itself: if the hashes did not agree, the cost test would pass on
    // harmless paths and show nothing.
    for (const std::string& path : paths) EXPECT_EQ(fnv1a(path) & low20, target) << path;
    return paths;
}

std::vector<std::string> randomPaths(std::size_t count) {
    // The fixed seed gives the same paths on each run, so a count over the limit can be
    // reproduced.
    std::mt19937 random(7);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        std::string path = "d" + std::to_string(random() % 100) + "\\";
        for (auto length = 4 + random() % 12; length-- > 0;) path += static_cast<char>('a' + random() % 26);
        // The number follows a letter, so the digits at the end are exactly i and no path can
        // occur twice, which the parser would refuse.
        paths.push_back(path + std::to_string(i));
    }
    return paths;
}

TEST(ManifestCost, NoPathsMakeReadingOrLookingUpWorseThanNLogN) {
    const std::size_t n = 8192;
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        // Two sizes show the growth: the limit goes from 851,968 to 1,835,008 comparisons, little
        // more than double, where a quadratic cost would grow fourfold.
        for (const std::size_t count : {n, 2 * n}) {
            SCOPED_TRACE(count);
            EXPECT_LE(readAndLookUp(floodPaths(count), style), bound(count));
            EXPECT_LE(readAndLookUp(randomPaths(count), style), bound(count));
        }
    }
}

TEST(ManifestCost, NoFoldersOrDigestsMakeReadingWorseThanNLogN) {
    // Folders whose paths hash alike, and digests that begin alike: what
    // shares a folder or a content finds nothing to share with them at
    // little cost.
    const std::size_t n = 16384;
    std::vector<std::string> folders;
    for (const std::string& path : floodPaths(n)) folders.push_back(path + "\\x");
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        EXPECT_LE(readAndLookUp(folders, style), bound(n));
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            char digest[65];
            std::snprintf(digest, sizeof digest, "%016x%048zx", 0U, i);
            text += line("f" + std::to_string(i), "0", digest);
        }
        std::uint64_t comparisons = 0;
        const Manifest manifest = parse(text, style, 0, &comparisons);
        EXPECT_EQ(hexText(manifest.lines()[n - 1].digest), std::string(60, '0') + "3fff");
        EXPECT_LE(comparisons, bound(n));
    }
}

TEST(ManifestCost, LinesOfOneFormAreEachMatchedOnceAtNLogNCost) {
    // A folder whose names differ in letter case only (Windows can list one
    // on another file system): half the spellings listed, the other half met
    // on disk, each taking an unmatched line of the form.
    for (const std::size_t bits : {11U, 12U}) {
        const std::size_t n = std::size_t{1} << bits;
        std::string text;
        std::vector<std::string> onDisk;
        for (std::size_t spelling = 0; spelling < 2 * n; ++spelling) {
            std::string name(bits + 1, 'a');
            for (std::size_t b = 0; b <= bits; ++b) {
                if ((spelling >> b & 1) != 0) name[b] = 'A';
            }
            if (spelling % 2 == 0) {
                text += line(name);
            } else {
                onDisk.push_back(name);
            }
        }
        std::uint64_t comparisons = 0;
        const Manifest manifest = parse(text, PathStyle::windows, 0, &comparisons);
        MatchMarks marks(n);
        for (const std::string& name : onDisk) {
            const std::size_t at = manifest.match(name, marks);
            ASSERT_NE(at, Manifest::npos);
            ASSERT_FALSE(marks[at]);
            marks[at] = true;
        }
        EXPECT_EQ(manifest.match("a", marks), Manifest::npos);
        EXPECT_LE(comparisons, bound(n)) << n;
    }
}

TEST(ManifestCost, TheLinesBelow8000FoldersAreFoundWithLogCostEach) {
    // 8,000 folders of 12 files and 4,000 files beside them: 100,000 lines.
    std::string text;
    for (int folder = 0; folder < 8000; ++folder) {
        for (int file = 0; file < 12; ++file) {
            text += line("d" + std::to_string(folder) + "\\f" + std::to_string(file));
        }
    }
    for (int file = 0; file < 4000; ++file) text += line("top" + std::to_string(file));
    for (const PathStyle style : bothStyles) {
        SCOPED_TRACE(nameOf(style));
        std::uint64_t comparisons = 0;
        const Manifest manifest = parse(text, style, 0, &comparisons);
        ASSERT_EQ(manifest.lines().size(), 100000U);
        const std::uint64_t before = comparisons;
        std::size_t found = 0;
        for (int folder = 0; folder < 8000; ++folder) {
            found += manifest.within("d" + std::to_string(folder)).size();
        }
        EXPECT_EQ(found, 96000U);
        EXPECT_LE(comparisons - before, bound(8000) + 4 * 8000 * std::log2(100000.0));
    }
}

TEST(ManifestReader, ReadsAFileAndNamesItInMessages) {
    const testing::TempDir temp;
    const std::string good = temp.write("good", line("a") + line("b"));
    EXPECT_EQ(readManifest(good).lines().size(), 2U);
    const std::string bad = temp.write("bad", line("a") + "b");
    // The path as passed to readManifest() stands where parse() has "m", and the open second line
    // is found at the end of the file.
    EXPECT_EQ(testing::messageOf([&] { readManifest(bad); }),
              bad + ":2: the last line does not end in CR LF");
    // A file that cannot be opened raises the stream's own failure, with no line number, since no
    // line was read.
    EXPECT_EQ(testing::messageOf([&] { readManifest(temp.path("none")); }),
              "Cannot open file `" + temp.path("none") + "' in mode `rb' (No such file or directory)");
}

TEST(ManifestReader, ReadsBytesInMemoryAsItReadsAFile) {
    const auto bytesOf = [](const std::string& text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const std::string good = line("a") + line("sub\\b");
    const Manifest manifest = readManifest(bytesOf(good), "(given)");
    ASSERT_EQ(manifest.lines().size(), 2U);
    EXPECT_NE(manifest.find("sub\\b"), Manifest::npos);
    EXPECT_EQ(readManifest(bytesOf(""), "(given)").lines().size(), 0U);
    EXPECT_EQ(testing::messageOf([&] { readManifest(bytesOf(line("a") + "b"), "(given)"); }),
              "(given):2: the last line does not end in CR LF");
}

}  // namespace
}  // namespace mm
