#include "app/manifest_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "digest/hex.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "text/escape.h"
#include "text/utf.h"

namespace mm {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr PathProblem emptyPath{"the path is empty", "it is empty"};
// A '\' inside a found name counts with these (a POSIX name's, or one that
// Wine passes through): the line would read it as a separator.
constexpr PathProblem lineBreak{"the path holds a tab or a line break",
                                "it holds a tab, a line break or a backslash"};
constexpr PathProblem slash{"the path holds '/' (its separator is '\\')", "it holds a '/'"};
constexpr PathProblem nulByte{"the path holds a NUL byte", "it holds a NUL byte"};
constexpr PathProblem leadingSeparator{"the path is not relative (it starts with a separator)",
                                       "it starts with a separator"};
constexpr PathProblem drive{"the path is not relative (it names a drive)", "it names a drive"};
constexpr PathProblem dotName{"the path has an empty, \".\" or \"..\" component",
                              "it has an empty, \".\" or \"..\" component"};
constexpr PathProblem byteOrderMark{"the path begins with a byte-order mark",
                                    "it begins with a byte-order mark"};
constexpr PathProblem reserved{"the path is reserved (mod.manifest or mod.version)",
                               "it is reserved (mod.manifest or mod.version)"};

// The bytes the rule looks at: the separators and what may not stand in a line.
constexpr std::array<bool, 256> judgedBytes = [] {
    std::array<bool, 256> table{};
    for (const char c : {'/', '\\', '\t', '\r', '\n', '\0'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Whether the name of `length` bytes at `name` is empty, "." or "..".
bool isDotName(const char* name, std::size_t length) noexcept {
    return length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')));
}

bool isAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Windows's own comparison of a name with an ASCII one. Its case table puts
// no other character beside an ASCII letter: U+0130 is no 'i' to it, though
// its simple lowercase form is, nor U+0131 an 'I'; such a name is a file of
// its own there, to be listed.
bool equalIgnoringAsciiCase(std::string_view name, std::string_view ascii) noexcept {
    return name.size() == ascii.size() &&
           std::equal(name.begin(), name.end(), ascii.begin(),
                      [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

[[noreturn]] void refuseName(std::string_view fullName, const PathProblem& problem) {
    throw Exception(escapeForMessage(fullName) + ": the name cannot be written into a manifest line (" +
                        problem.inName + ")",
                    ErrorKind::nameRefused, fullName);
}

// The size field as a number: decimal digits, no leading zero, within 64 bits.
std::optional<std::uint64_t> parseSize(std::string_view text) noexcept {
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Of eight bytes read as a little-endian word: a mark in the top bit of the
// first byte that may be judged (the lowest mark is exact: a borrow only
// runs upward), none when no byte is. What may be judged: below 0x0E (NUL,
// TAB, LF, CR and a few others), '/' and '\\'.
std::uint64_t mayBeJudged(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t tops = 0x8080808080808080;
    const auto zeroByte = [](std::uint64_t w) { return (w - ones) & ~w & tops; };
    return ((word - 0x0E * ones) & ~word & tops) | zeroByte(word ^ ('/' * ones)) |
           zeroByte(word ^ ('\\' * ones));
}

// The rule of a listed path in one scan, a word at a time between the bytes
// it looks at; with `copy` the path is written to `out` as a line holds it
// (each `separator` a '\\'), so the writer goes over a name once. What the
// scan finds is weighed after it, so which problem is named does not depend
// on where it stands.
template <bool copy>
const PathProblem* judgePath(std::string_view path, PathStyle style, char separator, char* out) noexcept {
    if (path.empty()) return &emptyPath;
    if constexpr (copy) path.copy(out, path.size());
    bool breaksLine = false;
    bool otherSeparator = false;
    bool nul = false;
    bool badName = false;
    std::size_t nameStart = 0;
    const auto judge = [&](std::size_t i) {
        const char c = path[i];
        if (!judgedBytes[static_cast<unsigned char>(c)]) return;
        if (c == separator) {
            if constexpr (copy) out[i] = '\\';
            badName = badName || isDotName(path.data() + nameStart, i - nameStart);
            nameStart = i + 1;
        } else if (c == '/' || c == '\\') {
            otherSeparator = true;
        } else if (c == '\t' || c == '\r' || c == '\n') {
            breaksLine = true;
        } else if (c == '\0') {
            nul = true;
        }
    };
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (path.size() - i >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, path.data() + i, sizeof word);
            const std::uint64_t marks = mayBeJudged(word);
            if (marks == 0) {
                i += sizeof word;
                continue;
            }
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
            judge(at);
            i = at + 1;
        }
    }
    for (; i < path.size(); ++i) judge(i);
    badName = badName || isDotName(path.data() + nameStart, path.size() - nameStart);
    if (breaksLine || (otherSeparator && separator == '/')) return &lineBreak;
    if (otherSeparator) return &slash;
    if (nul) return &nulByte;
    if (path[0] == separator) return &leadingSeparator;
    if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return &drive;
    if (badName) return &dotName;
    if (isReservedPath(path, style)) return &reserved;
    return nullptr;
}

}  // namespace

bool isReservedPath(std::string_view relative, PathStyle style) noexcept {
    // Asked of every entry at the top: most names are of neither length.
    static_assert(manifestFileName.size() != versionFileName.size());
    if (relative.size() == versionFileName.size()) return relative == versionFileName;
    if (relative.size() != manifestFileName.size()) return false;
    return style == PathStyle::posix ? relative == manifestFileName
                                     : equalIgnoringAsciiCase(relative, manifestFileName);
}

void toLineSeparators(std::string& path, PathStyle style) noexcept {
    if (style == PathStyle::posix) std::replace(path.begin(), path.end(), '/', '\\');
}

std::string listedPathOf(std::string_view relative, std::string_view fullName, PathStyle style) {
    std::string line;
    assignListedPath(line, relative, fullName, style);
    return line;
}

const PathProblem* manifestPathProblem(std::string_view path, PathStyle style, char separator) noexcept {
    return judgePath<false>(path, style, separator, nullptr);
}

const PathProblem* openingLineProblem(std::string_view path) noexcept {
    return path.starts_with("\xEF\xBB\xBF") ? &byteOrderMark : nullptr;
}

void assignListedPath(std::string& line, std::string_view relative, std::string_view fullName,
                      PathStyle style) {
    // A POSIX path is judged in its own spelling: a '\' in a name there is no separator.
    const char separator = style == PathStyle::posix ? '/' : '\\';
    // Resized, not assigned: the scan writes every byte as it judges it.
    line.resize(relative.size());
    const PathProblem* problem = judgePath<true>(relative, style, separator, line.data());
    if (problem != nullptr) refuseName(fullName, *problem);
}

void checkFoundName(std::string_view found, std::string_view fullName, PathStyle style) {
    if (style == PathStyle::posix) return;
    if (found.find('\\') != std::string_view::npos) refuseName(fullName, lineBreak);
    if (found.find('/') != std::string_view::npos) refuseName(fullName, slash);
}

void checkOpeningLine(std::string_view path, std::string_view fullName) {
    if (const PathProblem* problem = openingLineProblem(path)) refuseName(fullName, *problem);
}

void writeManifestLine(File& manifest, std::string& line, std::uint64_t size, const Sha256::Digest& digest) {
    // The fields after the path, and the line's end: CR LF on every system,
    // as the manifests of the reference system read. Written after the path
    // in its own string, so a line is one write and the path is not copied.
    const std::size_t pathSize = line.size();
    constexpr std::size_t fieldsAtMost = 1 + 20 + 1 + 2 * sizeof digest + 2;
    line.resize(pathSize + fieldsAtMost);
    char* at = line.data() + pathSize;
    *at++ = '\t';
    at = std::to_chars(at, line.data() + line.size(), size).ptr;
    *at++ = '\t';
    writeHex(digest, at);
    at += 2 * sizeof digest;
    *at++ = '\r';
    *at++ = '\n';
    line.resize(static_cast<std::size_t>(at - line.data()));
    manifest.writeBytes({line});
}

const char* parseManifestLine(std::string_view line, ManifestLine& out, PathStyle style, bool opening) {
    if (line.empty()) return "the line is empty";
    if (line.find('\r') != std::string_view::npos) return "the line holds a CR before its end";
    if (!isValidUtf8(line)) return "the line is not valid UTF-8";
    const std::size_t firstTab = line.find('\t');
    const std::size_t secondTab =
        firstTab == std::string_view::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos || line.find('\t', secondTab + 1) != std::string_view::npos) {
        return "the line does not hold a path, a size and a digest separated by two tabs";
    }
    const std::string_view path = line.substr(0, firstTab);
    const PathProblem* problem = manifestPathProblem(path, style);
    if (problem == nullptr && opening) problem = openingLineProblem(path);
    if (problem != nullptr) return problem->inLine;
    const std::optional<std::uint64_t> size = parseSize(line.substr(firstTab + 1, secondTab - firstTab - 1));
    if (!size) return "the size is not a decimal number of 64 bits without leading zeros";
    if (!parseHex(line.substr(secondTab + 1), out.digest))
        return "the digest is not 64 lowercase hexadecimal digits";
    out.path = path;
    out.size = *size;
    return nullptr;
}

Exception changedWhileRead(std::string_view fullName, std::uint64_t listed, std::uint64_t read,
                           std::source_location where) {
    return Exception(escapeForMessage(fullName) + ": the file changed while it was read (" +
                         std::to_string(listed) + " bytes listed, " + std::to_string(read) + " read)",
                     ErrorKind::changedWhileRead, fullName, where);
}

}  // namespace mm
