// Tests of the path rules in both styles, whatever the host.
#include "path/path.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.h"

namespace mm {
namespace {

using enum PathStyle;

// Table-driven checks of the path operations, each given its style explicitly, so Windows and
// POSIX rules both run on any host. Operation tables go through one dispatcher that turns a row
// into a call, and its result is compared as exact text; root tables put three queries to each
// path. The base-directory tests pass callables that count or throw, to pin down when the base is
// asked for and what its failures do. The comparison tests call in both argument orders for
// Windows style. Rows share no state, and a mismatch is recorded without stopping the rows after
// it.
enum class Op { append, normalize, join, makeAbsolute, makeRelative };
// The function each calls, in the order of Op, to name a failing row.
constexpr std::string_view opNames[] = {"appendPath", "normalizePath", "joinPath", "makeAbsolute",
                                        "makeRelative"};

// One call: for append and join the two parts, for makeAbsolute and
// makeRelative the path and its base.
struct Row {
    // Also the index into opNames, so both lists must keep the same order.
    Op op;
    std::string_view input;
    // Not read for normalize, whose rows leave it empty; it still appears in the trace.
    std::string_view other;
    // Compared byte for byte, so a row also fixes which separator is written: appending "/x" to
    // C:\a\b must give C:/x, with the slash as it came.
    std::string_view expected;
};

// Makes the one call a row describes. The row's second text serves either as a path part or,
// wrapped in a callable, as the base directory.
std::string apply(const Row& row, PathStyle style) {
    // Captures the row by reference, which holds because the callable does not outlive this call.
    const DeferredBase base = [&row] { return std::string(row.other); };
    switch (row.op) {
        case Op::append:
            return appendPath(row.input, row.other, style);
        case Op::normalize:
            return normalizePath(row.input, style);
        case Op::join:
            return joinPath({row.input, row.other}, style);
        case Op::makeAbsolute:
            return makeAbsolute(row.input, base, style);
        case Op::makeRelative:
            return makeRelative(row.input, base, style);
    }
    // Reached only by a value outside the enumerators; the switch returns for each of the five.
    return {};
}

// Runs a whole table in one style. The checks are EXPECT, not ASSERT, so one run reports every row
// that fails.
void expectRows(const std::vector<Row>& rows, PathStyle style) {
    for (const Row& row : rows) {
        // The trace lasts for one turn of the loop, so a failure carries the text of its own row
        // only.
        SCOPED_TRACE(testing::Message() << opNames[static_cast<std::size_t>(row.op)] << " of '" << row.input
                                        << "' and '" << row.other << "'");
        EXPECT_EQ(apply(row, style), row.expected);
    }
}

// The usual base of the Windows rows. It is absolute and has no trailing separator, so a join must
// add one.
constexpr std::string_view work = R"(C:\work)";

TEST(WindowsPath, OperationsGiveTheDocumentedResults) {
    // Two traces help when changing rows. Normalising one\..\..\two, the first ".." removes "one",
    // the second finds nothing to remove and no root, so it is kept: ..\two. In makeRelative the
    // base is not normalised: against C:\a\. the "." counts as a name, so C:\a\b becomes ..\b.
    const std::vector<Row> rows = {
        {Op::append, R"(C:\mods\alpha)", "mod.ini", R"(C:\mods\alpha\mod.ini)"},
        {Op::append, R"(C:\mods\alpha\)", "mod.ini", R"(C:\mods\alpha\mod.ini)"},
        {Op::append, R"(C:\a\b)", R"(\x)", R"(C:\x)"},
        {Op::append, R"(C:\a\b)", "/x", "C:/x"},
        {Op::append, R"(\\srv\share\d)", R"(\x)", R"(\\srv\share\x)"},
        {Op::append, R"(rel\d)", R"(\x)", R"(\x)"},
        {Op::append, R"(C:\a)", R"(D:\x)", R"(D:\x)"},
        {Op::append, R"(C:\a)", "D:x", R"(C:\a\D:x)"},
        {Op::append, "", "x", "x"},
        {Op::append, "a", "", R"(a\)"},
        {Op::append, "C:/a/", "", "C:/a/"},
        {Op::append, R"(\a)", R"(\x)", R"(\x)"},
        {Op::append, R"(\\srv)", "/x", R"(\\srv/x)"},
        {Op::append, "a/./..", "B", R"(a/./..\B)"},

        {Op::normalize, "C:/mods/alpha/", "", R"(C:\mods\alpha)"},
        {Op::normalize, R"(one\two\..\..\three)", "", "three"},
        {Op::normalize, R"(one\..\..\two)", "", R"(..\two)"},
        {Op::normalize, R"(C:\..\one)", "", R"(C:\one)"},
        {Op::normalize, R"(C:\one\..)", "", R"(C:\)"},
        {Op::normalize, R"(one\..)", "", "."},
        {Op::normalize, "//srv/share/x", "", R"(\\srv\share\x)"},
        {Op::normalize, R"(one//two///three)", "", R"(one\two\three)"},
        {Op::normalize, "", "", ""},
        {Op::normalize, "/", "", R"(\)"},
        {Op::normalize, R"(\..\a\.\)", "", R"(\a)"},
        {Op::normalize, "a/../../b/../c/./d/..", "", R"(..\c)"},
        {Op::normalize, "../a/b/../../..", "", R"(..\..)"},
        {Op::normalize, R"(\\srv\share\..\x)", "", R"(\\srv\share\x)"},
        {Op::normalize, "//srv//share/x", "", R"(\\srv\\share\x)"},
        {Op::normalize, "C:", "", "C:"},

        {Op::join, R"(C:\mods\alpha)", "mod.ini", R"(C:\mods\alpha\mod.ini)"},
        {Op::join, R"(C:\mods\.\alpha\..\beta)", "mod.ini", R"(C:\mods\beta\mod.ini)"},
        {Op::join, ".", "mod.ini", "mod.ini"},
        {Op::join, "..", "mod.ini", R"(..\mod.ini)"},
        {Op::join, "C:", "mod.ini", R"(C:\mod.ini)"},
        {Op::join, R"(C:\a\b)", R"(/x/)", R"(C:\x)"},

        {Op::makeAbsolute, R"(mods\alpha)", work, R"(C:\work\mods\alpha)"},
        {Op::makeAbsolute, "mods/alpha/", work, R"(C:\work\mods/alpha/)"},
        {Op::makeAbsolute, ".", work, R"(C:\work\.)"},
        {Op::makeAbsolute, R"(\mods\alpha)", work, R"(C:\mods\alpha)"},
        {Op::makeAbsolute, "D:mods", work, R"(C:\work\D:mods)"},
        {Op::makeAbsolute, "//srv/share/m", work, "//srv/share/m"},
        {Op::makeAbsolute, "", work, ""},
        {Op::makeAbsolute, "C:", work, R"(C:\work\C:)"},
        {Op::makeAbsolute, R"(C:/x/./y/..//)", work, R"(C:/x/./y/..//)"},
        {Op::makeAbsolute, R"(\\srv)", work, R"(\\srv)"},
        {Op::makeAbsolute, "mods", R"(C:\)", R"(C:\mods)"},
        {Op::makeAbsolute, R"(\mods\alpha)", R"(\\srv\share\dir)", R"(\\srv\share\mods\alpha)"},

        {Op::makeRelative, R"(C:\mods\alpha\mod.ini)", R"(C:\mods\alpha)", "mod.ini"},
        {Op::makeRelative, R"(C:\mods\alpha\textures\a.dds)", R"(C:\mods\alpha\)", R"(textures\a.dds)"},
        {Op::makeRelative, R"(C:\mods\alpha\)", R"(C:\mods\alpha)", "."},
        {Op::makeRelative, R"(C:\mods\beta\x)", R"(C:\mods\alpha)", R"(..\beta\x)"},
        {Op::makeRelative, R"(C:\mods)", R"(C:\mods\alpha\b)", R"(..\..)"},
        {Op::makeRelative, "d:/mods/alpha/x", R"(D:\MODS\Alpha)", "x"},
        {Op::makeRelative, R"(D:\x)", R"(C:\mods)", R"(D:\x)"},
        {Op::makeRelative, R"(C:\a\b)", R"(C:\a\.)", R"(..\b)"},
        {Op::makeRelative, R"(mods\x)", work, R"(mods\x)"},
        {Op::makeRelative, "", work, ""},
        {Op::makeRelative, R"(\mods\x)", work, R"(\mods\x)"},
        {Op::makeRelative, R"(C:\mods\alpha)", "c:/MODS/alpha//", "."},
        {Op::makeRelative, R"(C:\)", "c:/", "."},
        {Op::makeRelative, R"(C:\a/b\\c)", R"(C:\x\y)", R"(..\..\a\b\c)"},
        {Op::makeRelative, R"(C:\a\..\b)", R"(C:\a)", R"(..\b)"},
        {Op::makeRelative, "//SRV/Share/a/b", R"(\\srv\share\a)", "b"},
        {Op::makeRelative, R"(\\srv\share\x)", R"(C:\mods)", R"(\\srv\share\x)"},
        {Op::makeRelative, R"(\\srv\other\x)", R"(\\srv\share)", R"(\\srv\other\x)"},
        {Op::makeRelative, R"(C:\mods\ÄRGER\Ölung)", R"(C:\MODS\ärger)", "Ölung"},
        {Op::makeRelative, R"(C:\mods\STRASSE\x)", R"(C:\mods\straße)", R"(..\STRASSE\x)"},
    };
    expectRows(rows, windows);
}

// A backslash is an ordinary byte here, so it neither separates nor makes a path absolute: /a/b
// with \x appended is /a/b/\x, and a\..\b is a single name that normalisation leaves alone.
TEST(PosixPath, OperationsFollowTheSlashOnlyRules) {
    // In /../a the ".." comes straight after the root and is dropped. In /a/../../b a name has
    // already been kept, so both ".." stay. In ./../x/. the "." goes first, and the ".." then
    // leads a relative path and stays.
    const std::vector<Row> rows = {
        {Op::append, "/mods/alpha", "mod.ini", "/mods/alpha/mod.ini"},
        {Op::append, "/mods/alpha/", "mod.ini", "/mods/alpha/mod.ini"},
        {Op::append, "/a/b", "/x", "/x"},
        {Op::append, "/a/b", R"(\x)", R"(/a/b/\x)"},
        {Op::append, R"(a\)", "b", R"(a\/b)"},
        {Op::append, "", "x", "x"},
        {Op::append, "a", "", "a/"},
        {Op::append, "C:", "x", "C:/x"},

        // A ".." stays but above the root: the ".." of a link is its target's parent.
        {Op::normalize, "//mods/./alpha/../beta//", "", "/mods/alpha/../beta"},
        {Op::normalize, "/../a", "", "/a"},
        {Op::normalize, "/a/../../b", "", "/a/../../b"},
        {Op::normalize, "///", "", "/"},
        {Op::normalize, "one/../../two", "", "one/../../two"},
        {Op::normalize, "one/..", "", "one/.."},
        {Op::normalize, "./../x/.", "", "../x"},
        {Op::normalize, R"(a\..\b)", "", R"(a\..\b)"},
        {Op::normalize, R"(C:\x/.)", "", R"(C:\x)"},
        {Op::normalize, "", "", ""},

        {Op::join, "/mods/alpha", "mod.ini", "/mods/alpha/mod.ini"},
        {Op::join, ".", "mod.ini", "mod.ini"},
        {Op::join, "..", "mod.ini", "../mod.ini"},
        {Op::join, "lnk/..", "mod.manifest", "lnk/../mod.manifest"},
        {Op::join, "/a/b", "/x/", "/x"},

        {Op::makeAbsolute, "mods/alpha/", "/home/me", "/home/me/mods/alpha/"},
        {Op::makeAbsolute, ".", "/home/me", "/home/me/."},
        {Op::makeAbsolute, "mods", "/", "/mods"},
        {Op::makeAbsolute, R"(C:\mods)", "/home/me", R"(/home/me/C:\mods)"},
        {Op::makeAbsolute, "//x/./y/", "/home/me", "//x/./y/"},
        {Op::makeAbsolute, "", "/home/me", ""},

        {Op::makeRelative, "/mods/alpha/mod.ini", "/mods/alpha", "mod.ini"},
        {Op::makeRelative, "//mods//alpha/", "/mods/alpha//", "."},
        {Op::makeRelative, "/mods/beta/x", "/mods/alpha", "../beta/x"},
        {Op::makeRelative, "/mods", "/mods/alpha/b", "../.."},
        {Op::makeRelative, "/Mods/x", "/mods", "../Mods/x"},
        {Op::makeRelative, R"(/mods/a\b)", "/mods", R"(a\b)"},
        {Op::makeRelative, "/", "/", "."},
        {Op::makeRelative, "rel/x", "/mods", "rel/x"},
        {Op::makeRelative, R"(C:\mods\x)", "/mods", R"(C:\mods\x)"},
    };
    expectRows(rows, posix);
}

// One path and what three functions must say of it, so that their views of the root are checked
// side by side.
struct RootRow {
    std::string_view path;
    bool absolute;
    // The root as it is spelled in the path, with no separator rewritten: c:/ stays c:/.
    std::string_view root;
    // Begins with the root when there is one; runs of separators between names yield no empty
    // components, and "." and ".." are kept.
    std::vector<std::string> components;
};

// Checks every path against all three expectations, going on after a mismatch.
void expectRoots(const std::vector<RootRow>& rows, PathStyle style) {
    for (const RootRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "path '" << row.path << "'");
        EXPECT_EQ(isAbsolutePath(row.path, style), row.absolute);
        EXPECT_EQ(pathRoot(row.path, style), row.root);
        EXPECT_EQ(splitPath(row.path, style), row.components);
    }
}

TEST(WindowsPath, RootsAndComponents) {
    expectRoots(
        {
            {"", false, "", {}},
            {R"(C:\mods\a.dds)", true, R"(C:\)", {R"(C:\)", "mods", "a.dds"}},
            {"c:/", true, "c:/", {"c:/"}},
            {"7:/x", true, "7:/", {"7:/", "x"}},
            {"C:", false, "", {"C:"}},
            {"C:mods", false, "", {"C:mods"}},
            {R"(\mods)", false, R"(\)", {R"(\)", "mods"}},
            {"///mods", false, "/", {"/", "mods"}},
            {R"(\\srv\share\x\)", true, R"(\\srv\share)", {R"(\\srv\share)", "x"}},
            {"//srv//share", true, "//srv//share", {"//srv//share"}},
            {R"(\\srv)", true, R"(\\srv)", {R"(\\srv)"}},
            {R"(\\srv\\)", true, R"(\\srv)", {R"(\\srv)"}},
            {R"(a\\b/./..//)", false, "", {"a", "b", ".", ".."}},
        },
        windows);
}

// Only one leading slash forms the root: //srv/share has the root "/" and then two plain names.
// Drive and server spellings with backslashes have no root and stay one component.
TEST(PosixPath, RootsAndComponents) {
    expectRoots(
        {
            {"", false, "", {}},
            {"/", true, "/", {"/"}},
            {"///mods//a/", true, "/", {"/", "mods", "a"}},
            {"//srv/share", true, "/", {"/", "srv", "share"}},
            {R"(C:\mods)", false, "", {R"(C:\mods)"}},
            {R"(\\srv\share)", false, "", {R"(\\srv\share)"}},
            {"a/./..", false, "", {"a", ".", ".."}},
        },
        posix);
}

// Segments are appended from left to right and normalised once at the end. C:\a with \b gives
// C:\b, then c/ gives C:\b\c/, then ".." gives C:\b\c/.., which normalises to C:\b.
TEST(Path, JoinsAnyNumberOfSegments) {
    // No segments give an empty text, not ".", which normalisation writes only when a non-empty
    // path reduces to nothing.
    EXPECT_EQ(joinPath({}, windows), "");
    EXPECT_EQ(joinPath({R"(C:\a\.\)"}, windows), R"(C:\a)");
    EXPECT_EQ(joinPath({R"(C:\a)", R"(\b)", "c/", ".."}, windows), R"(C:\b)");
    // An absolute segment discards everything built before it, here the "x".
    EXPECT_EQ(joinPath({"x", R"(\\srv\share\y)", "z"}, windows), R"(\\srv\share\y\z)");
    EXPECT_EQ(joinPath({"x", "/y", "z", "."}, posix), "/y/z");
}

// The base is needed only for a relative path in makeAbsolute and an absolute
// one in makeRelative, and is asked for at most once.
TEST(PathBase, IsEvaluatedOnlyWhenNeededAndAtMostOnce) {
    struct Case {
        Op op;
        // Each row has a path per style because the same text can be absolute in one and relative
        // in the other; \x, for one, has a Windows root yet still needs the base.
        std::string_view windowsPath;
        std::string_view posixPath;
        int evaluations;
    };
    // The last row counts one evaluation although D:\x comes back unchanged in Windows style: the
    // roots cannot be compared without the base.
    const Case cases[] = {
        {Op::makeAbsolute, "", "", 0},
        {Op::makeAbsolute, R"(C:\x)", "/x", 0},
        {Op::makeAbsolute, R"(\\srv)", "//srv", 0},
        {Op::makeAbsolute, R"(\x)", "x", 1},
        {Op::makeRelative, "", "", 0},
        {Op::makeRelative, R"(\x)", "x", 0},
        {Op::makeRelative, R"(C:\work\x)", "/home/me/x", 1},
        {Op::makeRelative, R"(D:\x)", "/x", 1},
    };
    for (const PathStyle style : {windows, posix}) {
        for (const Case& c : cases) {
            const std::string_view path = style == windows ? c.windowsPath : c.posixPath;
            SCOPED_TRACE(testing::Message() << "path '" << path << "'");
            // Starts afresh for each case, so the count belongs to a single call.
            int evaluations = 0;
            // Counts by reference, so the calls made inside the operation show up in the local
            // variable.
            const DeferredBase base = [&] {
                ++evaluations;
                return std::string(style == windows ? work : "/home/me");
            };
            if (c.op == Op::makeAbsolute) {
                // The result is dropped on purpose; only the number of evaluations is checked
                // here.
                makeAbsolute(path, base, style);
            } else {
                makeRelative(path, base, style);
            }
            EXPECT_EQ(evaluations, c.evaluations);
        }
    }
}

// Both operations must refuse a base that is not absolute. The bases include near misses: \work
// has a root but no drive, C:work has a drive but no separator after it, and C:\work does not
// begin with a slash in POSIX style.
TEST(PathBase, MustBeAbsolute) {
    struct Case {
        PathStyle style;
        std::string_view base;
        // Must be relative in the case's style, or makeAbsolute would return it without asking for
        // the base and nothing would be thrown.
        std::string_view relative;
        // The reverse for makeRelative, which looks at the base only when the path is absolute.
        std::string_view absolute;
    };
    const Case cases[] = {
        {windows, R"(\work)", "x", R"(C:\x)"}, {windows, "C:work", "x", R"(C:\x)"},
        {windows, "", "x", R"(C:\x)"},         {posix, "work", "x", "/x"},
        {posix, R"(C:\work)", "x", "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base '" << c.base << "'");
        const DeferredBase base = [&c] { return std::string(c.base); };
        for (const bool relative : {true, false}) {
            try {
                if (relative) {
                    makeAbsolute(c.relative, base, c.style);
                } else {
                    makeRelative(c.absolute, base, c.style);
                }
                // Reached only when the call returns normally; the failure is recorded and the
                // remaining cases still run.
                ADD_FAILURE() << "no failure raised";
            } catch (const Exception& failure) {
                // The catch would also take a class derived from Exception, so the kind is
                // compared as well as the message.
                EXPECT_EQ(failure.kindName(), "Exception");
                EXPECT_EQ(failure.message(), "Base directory must be absolute");
            }
        }
    }
}

TEST(PathBase, FailureOfTheBaseIsPassedOn) {
    // Unrelated to Exception, so the test shows that whatever the callable throws arrives with its
    // own type.
    struct BaseUnavailable {};
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a callable returning a string.
    const DeferredBase failing = []() -> std::string { throw BaseUnavailable{}; };
    // A relative path here and an absolute one below, since otherwise the base would not be called
    // at all.
    EXPECT_THROW(makeAbsolute("x", failing, windows), BaseUnavailable);
    EXPECT_THROW(makeRelative("/x", failing, posix), BaseUnavailable);
}

// Compares single characters by simple lowercase, where one code point maps to one code point;
// that is why "STRASSE" and its ß spelling differ. The two sides advance separately, so the three
// bytes of the Kelvin sign can match the single byte "k", both ending together.
TEST(ComponentComparison, WindowsStyleIgnoresCaseByCodePoint) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: \x9F
    // followed directly by "e" would read as one longer escape. Overlong forms must not decode:
    // the byte C0 becomes 0x1100C0, which cannot equal "/" at 0x2F.
    const Case cases[] = {
        {"Mods", "mODS", true},
        {R"(C:\)", "c:/", true},
        {R"(\\srv\share)", "//SRV/Share", true},
        {"mods", "mod", false},
        {"", "", true},
        {"a", "", false},
        {"[", "{", false},
        {"\xC3\x80", "\xC3\xA0", true},      // À à
        {"\xE2\x84\xAA", "k", true},         // Kelvin sign, a different length
        {"\xC4\xB0", "i", true},             // İ
        {"\xE1\xBA\x9E", "\xC3\x9F", true},  // ẞ ß
        {"STRASSE",
         "stra\xC3\x9F"
         "e",
         false},
        {"\xCE\xA3", "\xCF\x82", false},                 // Σ and final ς: no folding, just lowercase
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret
        {"\xEA\x9E\xAA", "\xC9\xA6", true},              // a letter added in 6.1
        {"\xEA\x9E\xAB", "\xC9\x9C", false},             // one added in 7.0
        {"\xE1\x8E\xA0", "\xEA\xAD\xB0", false},         // Cherokee, a case pair only since 8.0
        // Ill-formed bytes stand for themselves.
        {"\xFF", "\xFF", true},
        {"\xFF", "\xFE", false},
        {"A\xC3", "a\xC3", true},
        {"\xC3", "\xC3\x80", false},
        {"\xC3\x80\xC3", "\xC3\xA0\xC3", true},
        {"\xED\xA0\x80", "\xED\xA0\x80", true},
        {"\xC0\xAF", "/", false},
        {"\xE0\x81\x81", "a", false},
        {"\xE2\x80\xC0", "\xE2\x80\x80", false},
        {"\xE2\x80"
         "A",
         "\xE2\x80\x81", false},
        {"\xE0\x80\xC1", "\xE0\x80\xE1", false},
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.a << "' and '" << c.b << "'");
        EXPECT_EQ(componentsEqual(c.a, c.b, windows), c.equal);
        // The reverse order too, as the two sides may differ in length and only one of them may be
        // ill-formed.
        EXPECT_EQ(componentsEqual(c.b, c.a, windows), c.equal);
    }
}

// ASCII bytes take a path of their own, folded without decoding: every letter
// equals its other case and no other letter, and the bytes beside the two
// ranges, which differ by the same bit, stay apart.
TEST(ComponentComparison, WindowsStyleFoldsEveryAsciiLetterAndNothingBesideThem) {
    // Owns its strings, unlike the tables of literals, because the texts are built in the loop and
    // views of those temporaries would dangle.
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    // These neighbours of the letter ranges differ by 0x20, as a letter's two cases do: "@" is
    // 0x40 and "`" is 0x60, "[" is 0x5B and "{" is 0x7B. Folding by that bit alone would make them
    // equal.
    std::vector<Case> cases = {{"@", "`", false}, {"[", "{", false}, {"@", "@", true}, {"{", "{", true}};
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        const char lower = static_cast<char>(upper - 'A' + 'a');
        // The lowercase of the next letter, wrapping at the end: A gives b, and Z gives (25 + 1) %
        // 26 = 0, so a.
        const char otherLower = static_cast<char>((upper - 'A' + 1) % 26 + 'a');
        cases.push_back({std::string(1, upper), std::string(1, lower), true});
        cases.push_back({std::string(1, upper), std::string(1, otherLower), false});
        // The letter again at the end of a longer name whose other letters differ in case as well,
        // so the match must hold past the first byte.
        cases.push_back({"mod" + std::string(1, lower), "MOD" + std::string(1, upper), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.a << "' and '" << c.b << "'");
        EXPECT_EQ(componentsEqual(c.a, c.b, windows), c.equal);
        EXPECT_EQ(componentsEqual(c.b, c.a, windows), c.equal);
    }
}

// No folding, no decoding and no equal separators: ill-formed bytes match themselves as plain
// bytes, while À and à differ in their second byte and so are unequal.
TEST(ComponentComparison, PosixStyleComparesBytes) {
    EXPECT_TRUE(componentsEqual("mods", "mods", posix));
    EXPECT_TRUE(componentsEqual("\xFF\xC3", "\xFF\xC3", posix));
    EXPECT_FALSE(componentsEqual("Mods", "mods", posix));
    EXPECT_FALSE(componentsEqual("\xC3\x80", "\xC3\xA0", posix));
    EXPECT_FALSE(componentsEqual("/", R"(\)", posix));
}

}  // namespace
}  // namespace mm
