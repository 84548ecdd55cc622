// Fuzzes the path operations in both styles. On arbitrary bytes, malformed
// UTF-8 included, nothing may crash; the Windows-style results must equal a
// plain step-by-step model of the rules; in both styles normalisation is
// idempotent, joinPath of one segment is its normalisation, and makeRelative
// gives back the names the walk appended below a base directory.
//
// Input: a first byte choosing the style and the base's root form, then up to
// three segments separated by NUL bytes: a path, a second path, a base tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.h"
#include "path/path.h"
#include "support/check.h"

namespace {

using mm::PathStyle;

// ---- The Windows rules, written out step by step as a reference.

bool sep(char c) { return c == '\\' || c == '/'; }

// Exactly two leading separators and then a name: "\\s" qualifies, "\\" is too short and "\\\s"
// has a third separator.
bool uncForm(std::string_view p) { return p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2]); }

// The character before the colon is not checked, so any byte counts as a drive. "C:" and "C:a" do
// not qualify, as the separator is required.
bool driveForm(std::string_view p) { return p.size() >= 3 && p[1] == ':' && sep(p[2]); }

// A single leading separator is not enough: "\a" has a root but is not absolute.
bool modelAbsolute(std::string_view p) { return driveForm(p) || uncForm(p); }

// The root as it is written in the path, separators unchanged. A drive root keeps its separator
// ("C:\a" gives "C:\"), a server root does not ("\\srv\share\x" gives "\\srv\share").
std::string modelRoot(std::string_view p) {
    if (p.empty()) return {};
    if (sep(p[0]) && uncForm(p)) {
        // Index 2 is already known to be part of the server name.
        std::size_t i = 3;
        while (i < p.size() && !sep(p[i])) ++i;
        if (i == p.size()) return std::string(p);
        std::size_t j = i + 1;
        while (j < p.size() && sep(p[j])) ++j;
        // Only separators follow the server, so there is no share and they are left out: "\\srv\"
        // gives "\\srv".
        if (j == p.size()) return std::string(p.substr(0, i));
        // The character at j starts the share name, so it needs no test.
        ++j;
        while (j < p.size() && !sep(p[j])) ++j;
        return std::string(p.substr(0, j));
    }
    // Also reached with three or more leading separators, where only the first is the root.
    if (sep(p[0])) return std::string(p.substr(0, 1));
    if (driveForm(p)) return std::string(p.substr(0, 3));
    return {};
}

// Runs of separators, also at the end, give no empty names: "a\\b\" from 0 gives "a" and "b".
std::vector<std::string> names(std::string_view p, std::size_t from) {
    std::vector<std::string> out;
    std::size_t i = from;
    while (i < p.size()) {
        while (i < p.size() && sep(p[i])) ++i;
        const std::size_t start = i;
        while (i < p.size() && !sep(p[i])) ++i;
        if (i > start) out.emplace_back(p.substr(start, i - start));
    }
    return out;
}

// The root, if there is one, is the first component: "C:\a\b" gives "C:\", "a", "b", while "a\b"
// gives just two names. modelRelative depends on this when it compares the fronts.
std::vector<std::string> modelSplit(std::string_view p) {
    std::vector<std::string> out;
    if (p.empty()) return out;
    std::size_t root = 0;
    if (uncForm(p)) {
        root = modelRoot(p).size();
    } else if (driveForm(p)) {
        root = 3;
    } else if (sep(p[0])) {
        root = 1;
    }
    if (root > 0) out.emplace_back(p.substr(0, root));
    for (std::string& n : names(p, root)) out.push_back(std::move(n));
    return out;
}

// Joins text only; dots and doubled separators are left for modelNormalize. The order of the cases
// matters: an absolute right side such as "\\srv\x" also starts with a separator and must be
// caught first.
std::string modelAppend(std::string_view left, std::string_view right) {
    if (left.empty()) return std::string(right);
    if (modelAbsolute(right)) return std::string(right);
    // A rooted right side keeps only the left's root. "C:\a" and "\b" give "C:\b": the root "C:\"
    // loses its separator because the right side brings one.
    if (!right.empty() && sep(right[0])) {
        std::string root = modelRoot(left);
        if (!root.empty() && sep(root.back())) root.pop_back();
        return root + std::string(right);
    }
    std::string out(left);
    // An empty right side still adds the separator, so "a" and "" give "a\".
    if (!sep(left.back())) out += '\\';
    return out + std::string(right);
}

std::string modelNormalize(std::string_view p) {
    const std::string root = modelRoot(p);
    std::size_t i = root.size();
    while (i < p.size() && sep(p[i])) ++i;
    // Decides what happens to a ".." with no name before it: below a root it is dropped ("\..\a"
    // gives "\a"), otherwise it is kept ("..\a" stays).
    const bool rooted = i > 0;
    const std::vector<std::string> all = names(p, i);
    std::vector<std::string> kept;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::string& n = all[k];
        if (n == ".") continue;
        if (n == "..") {
            if (!rooted) kept.push_back(n);
            continue;
        }
        // Look ahead for the ".." that takes this name back.
        int counter = 1;
        // counter is the depth, with this name as 1: names add one, ".." takes one away, and 0
        // marks the ".." that cancels this name. In "a\b\..\..\c" the count from "a" runs 2, 1, 0
        // and stops at index 3.
        std::size_t j = k + 1;
        for (; j < all.size(); ++j) {
            if (all[j] == ".") continue;
            counter += all[j] == ".." ? -1 : 1;
            if (counter == 0) break;
        }
        if (j < all.size()) {
            // Everything between the name and its ".." cancels out as well, so the walk goes on
            // after it; in the example above only "c" is left.
            k = j;
        } else {
            // Only this name is settled; those after it are still looked at one by one. In
            // "a\b\.." the "a" stays and "b" then finds its "..".
            kept.push_back(n);
        }
    }
    std::string out;
    // The root has not gone through names, so its forward slashes are turned here: "C:/" becomes
    // "C:\".
    for (char c : root) out += c == '/' ? '\\' : c;
    for (const std::string& n : kept) {
        // A drive root already ends in a separator, a server root with a share does not.
        if (!out.empty() && out.back() != '\\') out += '\\';
        out += n;
    }
    // A path that cancels out entirely, like "a\..", becomes "."; only an empty path gives an
    // empty result.
    if (out.empty() && !p.empty()) out = ".";
    return out;
}

// The base must be absolute, which the caller checks; both splits then have a root in front. Base
// "C:\a\b" and path "C:\a\c\d" share 2 components, leaving one step up: "..\c\d".
std::string modelRelative(std::string_view path, std::string_view base) {
    if (!modelAbsolute(path)) return std::string(path);
    std::vector<std::string> b = modelSplit(base);
    std::vector<std::string> p = modelSplit(path);
    // No relative path leads from one root to another, so the path comes back unchanged.
    // Components are compared by the library's own function, not by a model.
    if (!mm::componentsEqual(b.front(), p.front(), PathStyle::windows)) return std::string(path);
    std::size_t common = 1;
    while (common < b.size() && common < p.size() &&
           mm::componentsEqual(b[common], p[common], PathStyle::windows)) {
        ++common;
    }
    const std::size_t ups = b.size() - common;
    std::string out;
    for (std::size_t k = 0; k < ups; ++k) out += k == 0 ? ".." : "\\..";
    const bool restOfBase = ups > 0;
    const bool restOfPath = common < p.size();
    // Path and base are the same place, which is written "." and not as an empty string.
    if (!restOfBase && !restOfPath) out += '.';
    if (restOfBase && restOfPath) out += '\\';
    for (std::size_t k = common; k < p.size(); ++k) {
        if (k > common) out += '\\';
        out += p[k];
    }
    return out;
}

// ---- Properties of both styles.

bool isSeparatorIn(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Checks the library's operations against each other, without the model, so the same checks serve
// both styles.
void checkStyle(std::string_view left, std::string_view right, std::string_view baseTail, PathStyle style,
                bool uncBase) {
    const char written = style == PathStyle::windows ? '\\' : '/';

    const std::string root = mm::pathRoot(left, style);
    // The root must be a literal prefix of the input, with its separators not yet converted.
    FUZZ_CHECK(left.substr(0, root.size()) == root);
    FUZZ_CHECK(!mm::isAbsolutePath(left, style) || !root.empty());
    for (const std::string& component : mm::splitPath(left, style)) FUZZ_CHECK(!component.empty());

    const std::string normal = mm::normalizePath(left, style);
    FUZZ_CHECK(mm::normalizePath(normal, style) == normal);
    FUZZ_CHECK(mm::joinPath({left}, style) == normal);
    FUZZ_CHECK(normal.empty() == left.empty());
    FUZZ_CHECK(mm::joinPath({left, right}, style) ==
               mm::normalizePath(mm::appendPath(left, right, style), style));

    // The fixed start makes the base absolute whatever bytes the tail holds. The tail is not
    // normalised, so it may contain dots and repeated separators.
    const std::string base =
        (style == PathStyle::windows ? (uncBase ? "\\\\srv\\share\\" : "C:\\") : "/") + std::string(baseTail);
    const mm::DeferredBase deferred = [&base] { return base; };
    const std::string absolute = mm::makeAbsolute(left, deferred, style);
    // An empty path is exempt: it stays empty instead of becoming the base.
    FUZZ_CHECK(left.empty() || mm::isAbsolutePath(absolute, style));
    const std::string relative = mm::makeRelative(absolute, deferred, style);
    FUZZ_CHECK(!mm::isAbsolutePath(absolute, style) || !relative.empty());
    FUZZ_CHECK(mm::componentsEqual(left, left, style));
    FUZZ_CHECK(mm::componentsEqual(left, right, style) == mm::componentsEqual(right, left, style));

    // The walk's names appended one by one below the base come back, joined
    // by the written separator, whatever form the base has.
    std::vector<std::string> walked;
    std::string current;
    // Cuts the second segment into the names a directory walk could meet. "." and ".." are left
    // out because they would not come back as names.
    for (char c : right) {
        if (isSeparatorIn(c, style)) {
            if (!current.empty() && current != "." && current != "..") walked.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no separator after it to push it.
    if (!current.empty() && current != "." && current != "..") walked.push_back(current);
    std::string full = base;
    std::string expected;
    for (const std::string& name : walked) {
        full = mm::appendPath(full, name, style);
        if (!expected.empty()) expected += written;
        expected += name;
    }
    // A base that is a bare server gains a share from the first name; no walk starts there.
    const std::vector<std::string> baseParts = mm::splitPath(base, style);
    const std::vector<std::string> fullParts = mm::splitPath(full, style);
    if (!walked.empty() && baseParts.front() == fullParts.front()) {
        FUZZ_CHECK(mm::makeRelative(full, deferred, style) == expected);
    }
}

// Always uses the Windows rules, whichever style the input's first byte chose.
void checkAgainstModel(std::string_view left, std::string_view right) {
    constexpr PathStyle w = PathStyle::windows;
    FUZZ_CHECK(mm::isAbsolutePath(left, w) == modelAbsolute(left));
    FUZZ_CHECK(mm::pathRoot(left, w) == modelRoot(left));
    FUZZ_CHECK(mm::splitPath(left, w) == modelSplit(left));
    FUZZ_CHECK(mm::appendPath(left, right, w) == modelAppend(left, right));
    FUZZ_CHECK(mm::normalizePath(left, w) == modelNormalize(left));
    FUZZ_CHECK(mm::joinPath({left, right}, w) == modelNormalize(modelAppend(left, right)));
    const auto base = [&right] { return std::string(right); };
    // Here the second path serves as the base. modelRelative is defined only for an absolute base,
    // so the other case has its own branch.
    if (modelAbsolute(right)) {
        FUZZ_CHECK(mm::makeAbsolute(left, base, w) ==
                   (left.empty() || modelAbsolute(left) ? std::string(left) : modelAppend(right, left)));
        FUZZ_CHECK(mm::makeRelative(left, base, w) == modelRelative(left, right));
    } else if (!left.empty() && !modelAbsolute(left)) {
        // A relative path is the case that needs the base, so a base that is not absolute must be
        // refused with exactly this message.
        try {
            (void)mm::makeAbsolute(left, base, w);
            // Reached only if makeAbsolute did not throw; a negated string literal is false, so
            // the check fails and carries the text.
            FUZZ_CHECK(!"a relative base was accepted");
        } catch (const mm::Exception& failure) {
            FUZZ_CHECK(failure.message() == "Base directory must be absolute");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view segments[3];
    std::size_t start = 0;
    // The third segment takes all that is left, further NUL bytes included. Without a NUL, start
    // moves one past the end and the loop stops, leaving the other segments empty; a NUL as the
    // last byte still opens one more, empty segment.
    for (std::size_t k = 0; k < 3 && start <= input.size(); ++k) {
        const std::size_t end = k == 2 ? input.size() : input.find('\0', start);
        const std::size_t stop = end == std::string_view::npos ? input.size() : end;
        segments[k] = input.substr(start, stop - start);
        start = stop + 1;
    }
    // Bit 0 is the style and bit 1 asks for a server base, which matters only in the Windows
    // style.
    const PathStyle style = (mode & 1) != 0 ? PathStyle::windows : PathStyle::posix;
    checkStyle(segments[0], segments[1], segments[2], style, (mode & 2) != 0);
    checkAgainstModel(segments[0], segments[1]);
    return 0;
}
