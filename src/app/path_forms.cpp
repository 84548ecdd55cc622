#include "app/path_forms.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/lowercase.h"
#include "text/utf.h"

namespace mm {
namespace {

// Where two texts start to differ: the length of the bytes they share.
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

// The same across pieces: each turn runs to where one of the two pieces ends.
std::size_t sharedBytes(const SplitPath& a, const SplitPath& b) noexcept {
    if (a.head.empty() && b.head.empty()) return sharedBytes(a.tail, b.tail);
    std::size_t i = 0;
    while (true) {
        const std::string_view x = a.from(i);
        const std::string_view y = b.from(i);
        const std::size_t shared = sharedBytes(x, y);
        i += shared;
        if (shared < x.size() && shared < y.size()) return i;
        if (i == a.size() || i == b.size()) return i;
    }
}

bool isContinuation(const SplitPath& text, std::size_t at) noexcept {
    return at < text.size() && (text.at(at) & 0xC0) == 0x80;
}

// A path's form is a row of units, compared in order: 0 for its end, 1 for
// '\', and above them every other byte (POSIX) or code point by its simple
// lowercase form (Windows).
std::uint32_t byteUnit(unsigned char byte, bool fold) noexcept {
    if (byte == '\\') return 1;
    return (fold && byte >= 'A' && byte <= 'Z' ? byte + 0x20U : byte) + 2U;
}

// The unit at a position where an ASCII byte or the end stands.
std::uint32_t unitAt(const SplitPath& text, std::size_t at, bool fold) noexcept {
    return at == text.size() ? 0 : byteUnit(text.at(at), fold);
}

// The Windows form's units of a path from a position on.
class FoldedUnits {
public:
    FoldedUnits(const SplitPath& text, std::size_t at) noexcept : text_(text), at_(at) {}

    std::uint32_t next() noexcept {
        if (at_ == text_.size()) return 0;
        const unsigned char byte = text_.at(at_);
        if (byte < 0x80) {
            ++at_;
            return byteUnit(byte, true);
        }
        // A character lies in one piece: the first ends at a '\'.
        const Utf8Step step = decodeUtf8(text_.from(at_), 0);
        if (step.length == 0) {
            // Only valid UTF-8 is indexed; stay total all the same.
            at_ += step.illFormed;
            return 0x110002U + byte;
        }
        at_ += step.length;
        return static_cast<std::uint32_t>(simpleLowercase(step.codePoint)) + 2U;
    }

private:
    const SplitPath& text_;
    std::size_t at_;
};

// The first units in which the Windows forms of `a` and `b` differ, read
// from `at`, where both hold the same bytes before. Out of line, so that the
// common comparison, settled by a byte a side, needs no stack frame.
[[gnu::noinline]] std::pair<std::uint32_t, std::uint32_t> foldedDifference(const SplitPath& a,
                                                                           const SplitPath& b,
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
std::pair<std::uint32_t, std::uint32_t> firstDifference(const SplitPath& a, const SplitPath& b,
                                                        PathStyle style) noexcept {
    const std::size_t at = sharedBytes(a, b);
    if (style == PathStyle::posix) return {unitAt(a, at, false), unitAt(b, at, false)};
    const bool ascii = (at == a.size() || a.at(at) < 0x80) && (at == b.size() || b.at(at) < 0x80);
    if (ascii) {
        const std::uint32_t u = unitAt(a, at, true);
        const std::uint32_t v = unitAt(b, at, true);
        if (u != v || u == 0) return {u, v};
    }
    return foldedDifference(a, b, at);
}

}  // namespace

int compareForms(const SplitPath& a, const SplitPath& b, PathStyle style) noexcept {
    const auto [u, v] = firstDifference(a, b, style);
    return u < v ? -1 : u > v ? 1 : 0;
}

int compareBytes(const SplitPath& a, const SplitPath& b) noexcept {
    const std::size_t at = sharedBytes(a, b);
    if (at == a.size()) return at == b.size() ? 0 : -1;
    if (at == b.size()) return 1;
    return a.at(at) < b.at(at) ? -1 : 1;
}

bool sameBytes(const SplitPath& a, const SplitPath& b) noexcept {
    return a.size() == b.size() && sharedBytes(a, b) == a.size();
}

bool startsWithForm(const SplitPath& path, const SplitPath& start, PathStyle style) noexcept {
    return firstDifference(path, start, style).second == 0;
}

// Where they part, the folder has ended, and the path too or at a '\'.
bool isAtOrBelow(const SplitPath& path, const SplitPath& folder, PathStyle style) noexcept {
    const auto [u, v] = firstDifference(path, folder, style);
    return v == 0 && u <= 1;
}

}  // namespace mm
