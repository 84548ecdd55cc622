// Path rules, written once: the style decides which bytes separate, which
// roots exist, which separator is written and how names compare.
#include "path/path.h"

#include <cstddef>

#include "failure/failure.h"
#include "text/lowercase.h"
#include "text/utf.h"

namespace mm {
namespace {

constexpr bool isSeparator(char c, PathStyle style) noexcept {
    return c == '/' || (c == '\\' && style == PathStyle::windows);
}

constexpr char separatorOf(PathStyle style) noexcept { return style == PathStyle::windows ? '\\' : '/'; }

std::size_t skipSeparators(std::string_view p, std::size_t i, PathStyle style) noexcept {
    while (i < p.size() && isSeparator(p[i], style)) {
        ++i;
    }
    return i;
}

std::size_t findSeparator(std::string_view p, std::size_t i, PathStyle style) noexcept {
    while (i < p.size() && !isSeparator(p[i], style)) {
        ++i;
    }
    return i;
}

// Two separators and a name: a server, perhaps followed by a share.
bool isUncForm(std::string_view p, PathStyle style) noexcept {
    // The third byte must start a name: "///mods" is not UNC and gets the one-byte root "/"
    // instead. The size test keeps the three reads in range.
    return style == PathStyle::windows && p.size() >= 3 && isSeparator(p[0], style) &&
           isSeparator(p[1], style) && !isSeparator(p[2], style);
}

// Any byte may stand before the colon, so "7:/x" has the root "7:/". The separator is required:
// "C:" and "C:mods" have no root and count as relative.
bool isDriveForm(std::string_view p, PathStyle style) noexcept {
    return style == PathStyle::windows && p.size() >= 3 && p[1] == ':' && isSeparator(p[2], style);
}

// The server and share name, without the separator after the share; with no
// share, the server alone.
std::size_t uncRootLength(std::string_view p) noexcept {
    constexpr PathStyle style = PathStyle::windows;
    // The caller has checked isUncForm, so byte 2 belongs to the server name and the search may
    // start at 3.
    const std::size_t serverEnd = findSeparator(p, 3, style);
    if (serverEnd == p.size()) {
        return p.size();
    }
    // A run of separators before the share stays inside the root: "//srv//share/x" has the 12-byte
    // root "//srv//share".
    const std::size_t share = skipSeparators(p, serverEnd + 1, style);
    if (share == p.size()) {
        return serverEnd;
    }
    return findSeparator(p, share + 1, style);
}

// The root as pathRoot finds it: UNC, then a leading separator, then a drive.
std::size_t rootLength(std::string_view p, PathStyle style) noexcept {
    if (p.empty()) {
        return 0;
    }
    if (isUncForm(p, style)) {
        return uncRootLength(p);
    }
    if (isSeparator(p[0], style)) {
        return 1;
    }
    return isDriveForm(p, style) ? 3 : 0;
}

// The root component of splitPath, which looks for a drive before a leading
// separator; the two differ only for a separator, a colon and a separator.
std::size_t rootComponentLength(std::string_view p, PathStyle style) noexcept {
    // For "/:/x" in Windows style this finds the drive form and returns 3, where rootLength sees
    // the leading separator and returns 1.
    if (isUncForm(p, style)) {
        return uncRootLength(p);
    }
    if (isDriveForm(p, style)) {
        return 3;
    }
    return !p.empty() && isSeparator(p[0], style) ? 1 : 0;
}

// The names of a path from some position on, as views into it.
class NameCursor {
public:
    NameCursor(std::string_view path, std::size_t position, PathStyle style) noexcept
        : path_(path), position_(position), style_(style) {}

    // Skips a run of separators, then takes bytes up to the next one, so no name is empty and
    // trailing separators yield none. On false, `name` keeps its former value, and further calls
    // return false again.
    bool next(std::string_view& name) noexcept {
        const std::size_t start = skipSeparators(path_, position_, style_);
        if (start == path_.size()) {
            position_ = start;
            return false;
        }
        position_ = findSeparator(path_, start, style_);
        name = path_.substr(start, position_ - start);
        return true;
    }

private:
    std::string_view path_;
    std::size_t position_;
    PathStyle style_;
};

// appendPath keeps a prefix of the left part, perhaps adds a separator, then
// the right part; this decides the first two.
struct AppendPlan {
    std::size_t keep;
    bool separator;
};

AppendPlan planAppend(std::string_view left, std::string_view right, PathStyle style) noexcept {
    // An absolute right part replaces the left one entirely. In POSIX style that covers each right
    // part with a leading '/', so the next branch serves Windows style alone.
    if (left.empty() || isAbsolutePath(right, style)) {
        return {0, false};
    }
    if (!right.empty() && isSeparator(right[0], style)) {
        // The right part brings its own separator, so the one that ends the left root is dropped:
        // for "C:\a\b" and "\x" the root is 3, keep becomes 2 and the result is "C:\x". A UNC root
        // such as "\\srv\share" ends in a name and is kept whole.
        std::size_t keep = rootLength(left, style);
        if (keep > 0 && isSeparator(left[keep - 1], style)) {
            --keep;
        }
        return {keep, false};
    }
    return {left.size(), !isSeparator(left.back(), style)};
}

void normalizeInto(std::string_view p, PathStyle style, std::string& out) {
    if (p.empty()) {
        return;
    }
    const char separator = separatorOf(style);
    const std::size_t root = rootLength(p, style);
    const std::size_t namesStart = skipSeparators(p, root, style);
    const bool rooted = namesStart > 0;

    out.reserve(p.size());
    for (const char c : p.substr(0, root)) {
        out.push_back(isSeparator(c, style) ? separator : c);
    }

    // The names kept so far act as a stack: a ".." takes back the name before
    // it, which is what matching each ".." with the nearest open name amounts
    // to. Not on POSIX, where the text cannot tell: the ".." of a link is its
    // target's parent. Above the root is the root itself on both.
    const bool resolvesParents = style == PathStyle::windows;
    const std::size_t base = out.size();
    NameCursor names(p, namesStart, style);
    std::string_view name;
    while (names.next(name)) {
        if (name == ".") {
            continue;
        }
        if (name == ".." && (resolvesParents || out.size() == base)) {
            if (out.size() > base) {
                const std::size_t last = out.rfind(separator);
                const bool separated = last != std::string::npos && last >= base;
                const std::size_t lastStart = separated ? last + 1 : base;
                if (std::string_view(out).substr(lastStart) != "..") {
                    out.resize(separated ? last : base);
                    continue;
                }
            } else if (rooted) {
                continue;
            }
        }
        if (!out.empty() && out.back() != separator) {
            out.push_back(separator);
        }
        out.append(name);
    }
    if (out.empty()) {
        out = ".";
    }
}

std::string evaluateAbsoluteBase(const DeferredBase& base, PathStyle style) {
    std::string directory = base();
    if (!isAbsolutePath(directory, style)) {
        throw Exception("Base directory must be absolute");
    }
    return directory;
}

// One code point of UTF-8 text, advancing i. A byte that does not begin a
// well-formed sequence stands for itself, above the code point range, so it
// equals only the same byte and has no lowercase form.
char32_t decodeNext(std::string_view s, std::size_t& i) noexcept {
    constexpr char32_t illFormed = 0x110000;
    const Utf8Step step = decodeUtf8(s, i);
    // Advances by one byte, so the caller's loop makes progress on ill-formed input too; the byte
    // 0xFF becomes 0x1100FF. Needs i < s.size().
    if (step.length == 0) return illFormed + static_cast<unsigned char>(s[i++]);
    i += step.length;
    return step.codePoint;
}

constexpr unsigned char asciiLower(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool isAbsolutePath(std::string_view path, PathStyle style) {
    if (style == PathStyle::posix) {
        return !path.empty() && path[0] == '/';
    }
    return isDriveForm(path, style) || isUncForm(path, style);
}

std::string pathRoot(std::string_view path, PathStyle style) {
    return std::string(path.substr(0, rootLength(path, style)));
}

std::vector<std::string> splitPath(std::string_view path, PathStyle style) {
    std::vector<std::string> components;
    const std::size_t root = rootComponentLength(path, style);
    if (root > 0) {
        components.emplace_back(path.substr(0, root));
    }
    NameCursor names(path, root, style);
    std::string_view name;
    while (names.next(name)) {
        components.emplace_back(name);
    }
    return components;
}

std::string appendPath(std::string_view left, std::string_view right, PathStyle style) {
    std::string result;
    assignAppendedPath(result, left, right, style);
    return result;
}

void assignAppendedPath(std::string& out, std::string_view left, std::string_view right, PathStyle style) {
    const AppendPlan plan = planAppend(left, right, style);
    const std::size_t separator = plan.separator ? 1 : 0;
    // One resize and the copies, no call a part: the walk names every entry so.
    out.resize(plan.keep + separator + right.size());
    char* at = out.data();
    left.copy(at, plan.keep);
    if (plan.separator) at[plan.keep] = separatorOf(style);
    right.copy(at + plan.keep + separator, right.size());
}

std::string normalizePath(std::string_view path, PathStyle style) {
    std::string result;
    normalizeInto(path, style, result);
    return result;
}

std::string joinPath(std::initializer_list<std::string_view> segments, PathStyle style) {
    if (segments.size() == 0) {
        return {};
    }
    const auto* segment = segments.begin();
    if (segments.size() == 1) {
        return normalizePath(*segment, style);
    }
    std::string built(*segment);
    for (++segment; segment != segments.end(); ++segment) {
        // Each plan looks at everything built so far, so a later absolute segment gives keep 0 and
        // discards the earlier ones. Normalising waits until the end; in between, "." and ".."
        // stay as text.
        const AppendPlan plan = planAppend(built, *segment, style);
        built.resize(plan.keep);
        if (plan.separator) {
            built.push_back(separatorOf(style));
        }
        built.append(*segment);
    }
    return normalizePath(built, style);
}

std::string makeAbsolute(std::string_view path, const DeferredBase& base, PathStyle style) {
    if (path.empty() || isAbsolutePath(path, style)) {
        return std::string(path);
    }
    return appendPath(evaluateAbsoluteBase(base, style), path, style);
}

std::string makeRelative(std::string_view path, const DeferredBase& base, PathStyle style) {
    if (!isAbsolutePath(path, style)) {
        return std::string(path);
    }
    const std::string directory = evaluateAbsoluteBase(base, style);
    const std::size_t directoryRoot = rootComponentLength(directory, style);
    const std::size_t pathRootLength = rootComponentLength(path, style);
    // With different roots no run of ".." leads from one to the other, so the path comes back
    // unchanged. Comparing by componentsEqual lets "C:\" match "c:/".
    if (!componentsEqual(std::string_view(directory).substr(0, directoryRoot), path.substr(0, pathRootLength),
                         style)) {
        return std::string(path);
    }

    NameCursor baseNames(directory, directoryRoot, style);
    NameCursor pathNames(path, pathRootLength, style);
    std::string_view baseName;
    std::string_view pathName;
    bool baseLeft = baseNames.next(baseName);
    bool pathLeft = pathNames.next(pathName);
    // On a mismatch both names already read stay pending: baseName is the first to climb out of,
    // pathName the first to write.
    while (baseLeft && pathLeft && componentsEqual(baseName, pathName, style)) {
        baseLeft = baseNames.next(baseName);
        pathLeft = pathNames.next(pathName);
    }
    std::size_t ups = 0;
    // Starts with the pending name. Nothing was normalised, so "." counts as well: base "C:\a\."
    // and path "C:\a\b" give "..\b".
    for (bool more = baseLeft; more; more = baseNames.next(baseName)) {
        ++ups;
    }

    const char separator = separatorOf(style);
    // An upper bound for the reserve: three bytes for each ".." and its separator, plus the path
    // from the pending name on, or 1 for the ".". The subtraction is valid because pathName is a
    // view into path.
    const std::size_t rest =
        pathLeft ? path.size() - static_cast<std::size_t>(pathName.data() - path.data()) : 1;
    std::string result;
    result.reserve(3 * ups + rest);
    for (std::size_t i = 0; i < ups; ++i) {
        if (i > 0) {
            result.push_back(separator);
        }
        result.append("..");
    }
    // baseLeft still tells whether a ".." was written, since the counting loop used its own flag.
    // The separator is needed only between the two parts.
    if (!baseLeft && !pathLeft) {
        result.push_back('.');
    } else if (baseLeft && pathLeft) {
        result.push_back(separator);
    }
    if (pathLeft) {
        result.append(pathName);
        while (pathNames.next(pathName)) {
            result.push_back(separator);
            result.append(pathName);
        }
    }
    return result;
}

bool componentsEqual(std::string_view a, std::string_view b, PathStyle style) {
    if (style == PathStyle::posix) {
        return a == b;
    }
    // Two indexes, because texts that match may differ in length: the Kelvin sign takes three
    // bytes and its lowercase "k" one.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[j]);
        if (x < 0x80 && y < 0x80) {
            ++i;
            ++j;
            // Roots are compared here too, so '/' and '\' must match each other. Both indexes have
            // already moved, hence the -1.
            const bool bothSeparators = isSeparator(a[i - 1], style) && isSeparator(b[j - 1], style);
            if (!bothSeparators && asciiLower(x) != asciiLower(y)) {
                return false;
            }
            continue;
        }
        const char32_t first = decodeNext(a, i);
        const char32_t second = decodeNext(b, j);
        if (first != second && simpleLowercase(first) != simpleLowercase(second)) {
            return false;
        }
    }
    return i == a.size() && j == b.size();
}

}  // namespace mm
