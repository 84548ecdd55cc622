#include "app/manifest_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "app/manifest_format.h"
#include "fs/chunk_reader.h"
#include "text/escape.h"
#include "text/lowercase.h"
#include "text/utf.h"

namespace mm {
namespace {

// Where two paths start to differ: the length of the bytes they share.
std::size_t sharedBytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t both = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Eight bytes a turn: paths of one folder share their start.
    for (; both - i >= 8; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x == y) continue;
        const std::uint64_t differ = x ^ y;
        const int bit =
            std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
        return i + static_cast<std::size_t>(bit / 8);
    }
    while (i < both && a[i] == b[i]) ++i;
    return i;
}

bool isContinuation(std::string_view text, std::size_t at) noexcept {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// A path's form is a row of units, compared in order: 0 for its end, 1 for
// '\', and above them every other byte (POSIX) or code point by its simple
// lowercase form (Windows).
std::uint32_t byteUnit(unsigned char byte, bool fold) noexcept {
    if (byte == '\\') return 1;
    return (fold && byte >= 'A' && byte <= 'Z' ? byte + 0x20U : byte) + 2U;
}

// The unit at a position where an ASCII byte or the end stands.
std::uint32_t unitAt(std::string_view text, std::size_t at, bool fold) noexcept {
    return at == text.size() ? 0 : byteUnit(static_cast<unsigned char>(text[at]), fold);
}

// The Windows form's units of a path from a position on.
class FoldedUnits {
public:
    FoldedUnits(std::string_view text, std::size_t at) noexcept : text_(text), at_(at) {}

    std::uint32_t next() noexcept {
        if (at_ == text_.size()) return 0;
        const auto byte = static_cast<unsigned char>(text_[at_]);
        if (byte < 0x80) {
            ++at_;
            return byteUnit(byte, true);
        }
        const Utf8Step step = decodeUtf8(text_, at_);
        if (step.length == 0) {
            // Only valid UTF-8 is indexed; stay total all the same.
            at_ += step.illFormed;
            return 0x110002U + byte;
        }
        at_ += step.length;
        return static_cast<std::uint32_t>(simpleLowercase(step.codePoint)) + 2U;
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// The first units in which the Windows forms of `a` and `b` differ, read
// from `at`, where both hold the same bytes before. Out of line, so that the
// common comparison, settled by a byte a side, needs no stack frame.
[[gnu::noinline]] std::pair<std::uint32_t, std::uint32_t> foldedDifference(std::string_view a,
                                                                           std::string_view b,
                                                                           std::size_t at) noexcept {
    // From the start of the code point there.
    while (at > 0 && (isContinuation(a, at) || isContinuation(b, at))) --at;
    FoldedUnits x(a, at);
    FoldedUnits y(b, at);
    while (true) {
        const std::uint32_t u = x.next();
        const std::uint32_t v = y.next();
        if (u != v || u == 0) return {u, v};
    }
}

// The first units in which the forms of `a` and `b` differ: two zeros when
// the forms are the same. The bytes both begin with are the same units in
// any form; where they part, a byte a side mostly tells.
std::pair<std::uint32_t, std::uint32_t> firstDifference(std::string_view a, std::string_view b,
                                                        PathStyle style) noexcept {
    const std::size_t at = sharedBytes(a, b);
    if (style == PathStyle::posix) return {unitAt(a, at, false), unitAt(b, at, false)};
    const bool ascii = (at == a.size() || static_cast<unsigned char>(a[at]) < 0x80) &&
                       (at == b.size() || static_cast<unsigned char>(b[at]) < 0x80);
    if (ascii) {
        const std::uint32_t u = unitAt(a, at, true);
        const std::uint32_t v = unitAt(b, at, true);
        if (u != v || u == 0) return {u, v};
    }
    return foldedDifference(a, b, at);
}

// Below zero, zero or above as `a`'s form sorts before, with or after `b`'s.
int compareForms(std::string_view a, std::string_view b, PathStyle style) noexcept {
    const auto [u, v] = firstDifference(a, b, style);
    return u < v ? -1 : u > v ? 1 : 0;
}

// Whether `path` is `folder` or lies below it, as the style compares names:
// where they part, the folder has ended, and the path too or at a '\'.
bool isAtOrBelow(std::string_view path, std::string_view folder, PathStyle style) noexcept {
    const auto [u, v] = firstDifference(path, folder, style);
    return v == 0 && u <= 1;
}

}  // namespace

void Manifest::add(ManifestLine line) {
    if (lines_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw Exception("a manifest of more than 4294967294 lines is not supported");
    }
    lines_.push_back(std::move(line));
}

std::optional<Manifest::Repeat> Manifest::index() {
    sorted_.resize(lines_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::uint32_t>(i);
    // Lines of the same bytes end up side by side, the earliest first.
    std::sort(sorted_.begin(), sorted_.end(), [this](std::uint32_t a, std::uint32_t b) {
        countComparison();
        const std::string_view x = lines_[a].path;
        const std::string_view y = lines_[b].path;
        int order = compareForms(x, y, style_);
        if (order == 0 && style_ == PathStyle::windows) order = x.compare(y);
        return order != 0 ? order < 0 : a < b;
    });
    std::optional<Repeat> first;
    std::size_t start = 0;  // of the run of equal paths
    for (std::size_t i = 1; i < sorted_.size(); ++i) {
        countComparison();
        if (pathAt(i) != pathAt(i - 1)) {
            start = i;
        } else if (!first || sorted_[i] < first->line) {
            first = Repeat{sorted_[i], sorted_[start]};
        }
    }
    return first;
}

std::size_t Manifest::firstOfForm(std::string_view path) const noexcept {
    return static_cast<std::size_t>(std::partition_point(sorted_.begin(), sorted_.end(),
                                                         [&](std::uint32_t line) {
                                                             countComparison();
                                                             return compareForms(lines_[line].path, path,
                                                                                 style_) < 0;
                                                         }) -
                                    sorted_.begin());
}

std::size_t Manifest::find(std::string_view path) const noexcept {
    const auto at = std::partition_point(sorted_.begin(), sorted_.end(), [&](std::uint32_t line) {
        countComparison();
        const std::string_view x = lines_[line].path;
        const int order = compareForms(x, path, style_);
        if (order != 0 || style_ == PathStyle::posix) return order < 0;
        return x < path;
    });
    if (at == sorted_.end()) return npos;
    countComparison();
    return lines_[*at].path == path ? *at : npos;
}

std::size_t Manifest::match(std::string_view path, MatchMarks& marks) const {
    // Bytes are equal only for the one line of these bytes, so the guess
    // answers for a binary search when it hits.
    if (marks.afterLastMatch_ < lines_.size()) {
        countComparison();
        if (lines_[marks.afterLastMatch_].path == path) return marks.afterLastMatch_++;
    }
    const std::size_t exact = find(path);
    if (exact != npos) {
        marks.afterLastMatch_ = exact + 1;
        return exact;
    }
    if (style_ == PathStyle::posix) return npos;
    // The lines of this form stand together from `first` on; those before
    // `unmarkedFrom_[first]` were all found marked, and marks stay.
    const std::size_t first = firstOfForm(path);
    const auto sameForm = [&](std::size_t position) {
        countComparison();
        return compareForms(pathAt(position), path, style_) == 0;
    };
    if (first == sorted_.size() || !sameForm(first)) return npos;
    std::vector<std::uint32_t>& resume = marks.unmarkedFrom_;
    if (resume.empty()) resume.assign(sorted_.size(), 0);
    std::size_t at = std::max<std::size_t>(resume[first], first);
    while (at < sorted_.size() && marks.taken_[sorted_[at]] && sameForm(at)) ++at;
    resume[first] = static_cast<std::uint32_t>(at);
    if (at == sorted_.size() || !sameForm(at)) return npos;
    marks.afterLastMatch_ = sorted_[at] + std::size_t{1};
    return sorted_[at];
}

std::span<const std::uint32_t> Manifest::within(std::string_view folder) const noexcept {
    if (folder.empty()) return sorted_;
    const std::size_t first = firstOfForm(folder);
    const auto end = std::partition_point(sorted_.begin() + static_cast<std::ptrdiff_t>(first), sorted_.end(),
                                          [&](std::uint32_t line) {
                                              countComparison();
                                              return isAtOrBelow(lines_[line].path, folder, style_);
                                          });
    return std::span(sorted_).subspan(first, static_cast<std::size_t>(end - sorted_.begin()) - first);
}

ManifestFormatException::ManifestFormatException(std::string_view name, std::uint64_t line,
                                                 std::string_view what, std::source_location where)
    : Exception(escapeForMessage(name) + ":" + std::to_string(line) + ": " + std::string(what), where),
      line_(line) {}

void ManifestParser::fail(std::string_view what) const {
    if (const std::optional<Manifest::Repeat> repeat = into_->index()) failRepeat(*repeat);
    throw ManifestFormatException(name_, lineNumber_, what);
}

void ManifestParser::failRepeat(const Manifest::Repeat& repeat) const {
    throw ManifestFormatException(
        name_, repeat.line + 1,
        "the path is listed twice (first on line " + std::to_string(repeat.first + 1) + ")");
}

void ManifestParser::put(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (partialLine_.size() + (end - start) > maxLineLength) {
            ++lineNumber_;
            fail("the line is longer than " + std::to_string(maxLineLength) + " bytes");
        }
        if (lf == std::string_view::npos) {
            partialLine_.append(text.substr(start));
            return;
        }
        if (partialLine_.empty()) {
            takeLine(text.substr(start, lf - start));
        } else {
            partialLine_.append(text.substr(start, lf - start));
            takeLine(partialLine_);
            partialLine_.clear();
        }
        start = lf + 1;
    }
}

void ManifestParser::finish() {
    if (!partialLine_.empty()) {
        ++lineNumber_;
        fail("the last line does not end in CR LF");
    }
    if (const std::optional<Manifest::Repeat> repeat = into_->index()) failRepeat(*repeat);
}

void ManifestParser::takeLine(std::string_view line) {
    ++lineNumber_;
    if (line.empty() || line.back() != '\r') fail("the line does not end in CR LF");
    line.remove_suffix(1);
    ManifestLine parsed;
    if (const char* problem = parseManifestLine(line, parsed, into_->style(), lineNumber_ == 1))
        fail(problem);
    into_->add(std::move(parsed));
}

Manifest readManifest(std::string_view path, PathStyle style) {
    return readManifest(File(path, "rb"), path, style);
}

Manifest readManifest(File input, std::string_view name, PathStyle style) {
    Manifest manifest(style);
    ManifestParser parser(name, manifest);
    {
        for (ChunkReader reader = byChunk(input, readChunkSize); !reader.atEnd(); reader.advance()) {
            parser.put(reader.current());
        }
    }
    input.close();
    parser.finish();
    return manifest;
}

}  // namespace mm
