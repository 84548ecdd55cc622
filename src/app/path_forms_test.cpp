/*
 * Checks that the path comparisons give one answer wherever a path is cut into its two pieces, and
 * that this answer is the right one. The first test takes the answers for uncut paths as its
 * reference, with std::string::compare for the byte order, and holds each pair of cuts to them. An
 * order that is wrong alike for whole and cut paths would pass that, so the second test adds
 * results written by hand for both styles.
 */
#include "app/path_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mm {
namespace {

// The comparisons promise a sign and no particular number, and so does std::string::compare, so
// both sides are brought to -1, 0 or 1 before they are matched.
int sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

// The path split after each of its '\', and whole.
std::vector<SplitPath> splits(const std::string& path) {
    // The pieces are views into `path`, so the string must outlive the result. "a\b\c" gives three
    // entries: the whole, "a\" with "b\c", and "a\b\" with "c".
    std::vector<SplitPath> all = {SplitPath(path)};
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        all.emplace_back(std::string_view(path).substr(0, at + 1), std::string_view(path).substr(at + 1));
    }
    return all;
}

TEST(PathForms, APathComparesTheSameWhereverItIsSplit) {
    // Folded letters on either side of a '\', multi-byte characters right
    // after one, names that are each other's start, a '\' against a space.
    const std::vector<std::string> paths = {
        "a",
        "a\\b",
        "a b\\c",
        "A\\B",
        "a\\b\\c",
        "ab\\c",
        "a\\bc",
        "\xc3\x84\\x",
        "\xc3\xa4\\X",
        "\xc3\xa4\\x\\y",
        "k\\\xe2\x84\xaa",
        "K\\k",
        "\xe2\x84\xaa\\K",
        "long\\" + std::string(40, 'n') + "\\a",
        "long\\" + std::string(40, 'N') + "\\A",
        "long\\" + std::string(39, 'n') + "\\a",
    };
    for (const PathStyle style : {PathStyle::posix, PathStyle::windows}) {
        for (const std::string& a : paths) {
            for (const std::string& b : paths) {
                SCOPED_TRACE(a + " | " + b + (style == PathStyle::windows ? " windows" : " posix"));
                const int form = sign(compareForms(SplitPath(a), SplitPath(b), style));
                // std::string orders its chars as unsigned bytes, as SplitPath::at does, so the
                // multi-byte names sort alike on both sides.
                const int bytes = sign(a.compare(b));
                const bool below = isAtOrBelow(SplitPath(a), SplitPath(b), style);
                for (const SplitPath& x : splits(a)) {
                    for (const SplitPath& y : splits(b)) {
                        EXPECT_EQ(sign(compareForms(x, y, style)), form);
                        EXPECT_EQ(sign(compareBytes(x, y)), bytes);
                        EXPECT_EQ(sameBytes(x, y), a == b);
                        EXPECT_EQ(isAtOrBelow(x, y, style), below);
                    }
                }
            }
        }
    }
}

TEST(PathForms, TheFormsOrderAsTheStyleComparesNames) {
    const struct {
        std::string a;
        std::string b;
        int posix;
        int windows;
    } cases[] = {
        {"a\\b", "a b", -1, -1},  // a '\' sorts before any other unit
        {"a\\b", "a", 1, 1},
        {"A\\B", "a\\b", -1, 0},
        {"k", "\xe2\x84\xaa", -1, 0},  // KELVIN SIGN folds to k
        {"\xc3\x84\\x", "\xc3\xa4\\X", -1, 0},
        {"B", "a", -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(sign(compareForms(SplitPath(c.a), SplitPath(c.b), PathStyle::posix)), c.posix);
        EXPECT_EQ(sign(compareForms(SplitPath(c.a), SplitPath(c.b), PathStyle::windows)), c.windows);
    }
    const auto below = [](std::string_view path, std::string_view folder, PathStyle style) {
        return isAtOrBelow(SplitPath(path), SplitPath(folder), style);
    };
    EXPECT_TRUE(below("A\\b\\c", "a\\B", PathStyle::windows));
    EXPECT_FALSE(below("A\\b\\c", "a\\B", PathStyle::posix));
    // They part where the folder has ended and the path holds 'c', a unit above the 1 of a '\', so
    // a shared start of a name is not enough.
    EXPECT_FALSE(below("a\\bc", "a\\b", PathStyle::windows));
}

}  // namespace
}  // namespace mm
