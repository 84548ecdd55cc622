// Path rules, written once for both styles: Windows (two separators, drive
// and UNC roots, case-insensitive names) and POSIX ('/' only, bytes compared
// as they are). The operations work on the text alone: no system call.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mm {

enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle nativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle nativePathStyle = PathStyle::posix;
#endif

// A base directory handed over deferred: evaluated at most once, and only
// where an operation needs it.
using DeferredBase = std::function<std::string()>;

bool isAbsolutePath(std::string_view path, PathStyle style = nativePathStyle);
std::string pathRoot(std::string_view path, PathStyle style = nativePathStyle);
std::vector<std::string> splitPath(std::string_view path, PathStyle style = nativePathStyle);

// The plain join: no normalisation.
std::string appendPath(std::string_view left, std::string_view right, PathStyle style = nativePathStyle);
// The same into `out`, whose storage is reused (neither part may view it).
void assignAppendedPath(std::string& out, std::string_view left, std::string_view right,
                        PathStyle style = nativePathStyle);

// Lexical normalisation: "." and runs of separators go; a ".." takes back
// the name before it in Windows style only (on POSIX the ".." of a link is
// its target's parent, which the text cannot tell), and at a root goes.
std::string normalizePath(std::string_view path, PathStyle style = nativePathStyle);

// Appends the segments in order, then normalises the whole.
std::string joinPath(std::initializer_list<std::string_view> segments, PathStyle style = nativePathStyle);

std::string makeAbsolute(std::string_view path, const DeferredBase& base, PathStyle style = nativePathStyle);
std::string makeRelative(std::string_view path, const DeferredBase& base, PathStyle style = nativePathStyle);

// The component comparison of makeRelative: in Windows style, code points
// compared by their simple lowercase forms; in POSIX style, bytes.
bool componentsEqual(std::string_view a, std::string_view b, PathStyle style = nativePathStyle);

}  // namespace mm
