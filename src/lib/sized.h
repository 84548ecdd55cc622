// The structures of the C interface grow at their ends: each begins with the
// size its filler knew. What a caller hands in is read up to its size, what
// the library fills is written up to it, and what a callback is given carries
// the library's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "modmanifest.h"

namespace mm {

// The size each structure had at 1.0, the least a caller may set: the end of
// its last member of then. Members added later come after it.
template <class T>
struct FirstSize;
#define MM_FIRST_SIZE(type, last)                                                       \
    template <>                                                                         \
    struct FirstSize<type> {                                                            \
        static constexpr std::size_t value = offsetof(type, last) + sizeof(type::last); \
    }
MM_FIRST_SIZE(mm_options, keep_findings);
MM_FIRST_SIZE(mm_counts, unreadable);
MM_FIRST_SIZE(mm_manifest_line, digest_hex);
MM_FIRST_SIZE(mm_error, path_size);
MM_FIRST_SIZE(mm_finding, system_error);
#undef MM_FIRST_SIZE

template <class T>
bool sizeAccepted(const T& given) noexcept {
    return given.size >= FirstSize<T>::value;
}

// What a caller handed in, as this build knows the structure: members past the
// caller's size read as zero. Nothing when the size is below 1.0's.
template <class T>
std::optional<T> takenIn(const T& given) noexcept {
    if (!sizeAccepted(given)) return std::nullopt;
    T taken{};
    std::memcpy(&taken, &given, std::min(given.size, sizeof(T)));
    taken.size = sizeof(T);
    return taken;
}

// Fills the caller's `out` up to the size it set; what lies past this build's
// structure reads as zero, absent. False when the size is below 1.0's.
template <class T>
bool handedOut(const T& value, T* out) noexcept {
    if (!sizeAccepted(*out)) return false;
    const std::size_t size = out->size;
    std::memcpy(out, &value, std::min(size, sizeof(T)));
    if (size > sizeof(T)) std::memset(reinterpret_cast<char*>(out) + sizeof(T), 0, size - sizeof(T));
    out->size = size;
    return true;
}

// A structure the library hands to a callback: its size is this build's.
template <class T>
T toldWhole() noexcept {
    T told{};
    told.size = sizeof(T);
    return told;
}

}  // namespace mm
