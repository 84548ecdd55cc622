// How listed paths are ordered and compared, each held in two pieces: its
// folder's and its name. The order is by the style's form of a path (POSIX:
// its bytes; Windows: its code points by their simple lowercase forms), where
// a '\' sorts before any other unit, so the lines below a folder follow the
// folder's own path.
#pragma once

#include <cstddef>
#include <string_view>

#include "path/path.h"

namespace mm {

// A path as the two pieces it is held in, read as one: the folder's, with
// its '\' at its end (empty at the top), then the name. Only a '\' ends the
// first, so no character spans the two.
struct SplitPath {
    std::string_view head;
    std::string_view tail;

    SplitPath(std::string_view folder, std::string_view name) noexcept : head(folder), tail(name) {}
    // A path in one piece: any text stands for itself.
    SplitPath(std::string_view whole) noexcept : tail(whole) {}

    std::size_t size() const noexcept { return head.size() + tail.size(); }
    unsigned char at(std::size_t i) const noexcept {
        return static_cast<unsigned char>(i < head.size() ? head[i] : tail[i - head.size()]);
    }
    // The bytes from `i` on that lie in the piece of byte `i`.
    std::string_view from(std::size_t i) const noexcept {
        return i < head.size() ? head.substr(i) : tail.substr(i - head.size());
    }
};

// Below zero, zero or above as `a`'s form sorts before, with or after `b`'s.
int compareForms(const SplitPath& a, const SplitPath& b, PathStyle style) noexcept;
// Below zero, zero or above as `a`'s bytes sort before, with or after `b`'s.
int compareBytes(const SplitPath& a, const SplitPath& b) noexcept;
bool sameBytes(const SplitPath& a, const SplitPath& b) noexcept;
// Whether the form of `path` begins with that of `start`.
bool startsWithForm(const SplitPath& path, const SplitPath& start, PathStyle style) noexcept;
// Whether `path` is `folder` or lies below it, as the style compares names.
bool isAtOrBelow(const SplitPath& path, const SplitPath& folder, PathStyle style) noexcept;

}  // namespace mm
