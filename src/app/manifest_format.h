// The manifest's format, one home for the writer and the reader: the names a
// mod's top holds for itself, the path of a listed file as a line holds it,
// the chunks files are read in, and a line written and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest/sha256.h"
#include "failure/failure.h"
#include "path/path.h"

namespace mm {

class File;

struct ManifestLine {
    std::string path;  // as the manifest holds it, components joined by '\'
    std::uint64_t size = 0;
    Sha256::Digest digest{};
};

// The manifest at the top of a mod, and the version file beside it: neither
// is listed there (sub\mod.version is).
inline constexpr std::string_view manifestFileName = "mod.manifest";
inline constexpr std::string_view versionFileName = "mod.version";

// Whether a relative path (as the walk met it, or as a line holds it) is one
// of the two that are never listed: "mod.version" exactly (MOD.VERSION is
// listed), and the manifest's name compared as the style's system compares
// names: POSIX byte for byte; Windows without regard to the case of ASCII
// letters, so that Mod.Manifest, which the system opens for mod.manifest, is
// the manifest there and never lists itself.
bool isReservedPath(std::string_view relative, PathStyle style = nativePathStyle) noexcept;

// What makes a path unfit for a manifest line, in the words of each side.
struct PathProblem {
    const char* inLine;  // the reader's, of a line's path
    const char* inName;  // the writer's, of a file's name: the "why" of its message
};

// The one rule for a listed path, the writer's and the reader's: null, or
// what is wrong with it. `style` is that of the names (for the reserved
// ones). `separator` stands between its components: '\' as a line holds the
// path, or '/' for a POSIX relative path, judged as it will read once each
// '/' is a '\' (so a '\' in it is refused: the line would read it as a
// separator).
const PathProblem* manifestPathProblem(std::string_view path, PathStyle style,
                                       char separator = '\\') noexcept;

// What keeps a path from the line that opens a manifest, or null: U+FEFF at
// its start, which a reader takes there for a byte-order mark. On any other
// line it is a character of the name.
const PathProblem* openingLineProblem(std::string_view path) noexcept;

// A relative path of `style` with '\' between its components, as a line
// holds it; nothing else in it is judged (see listedPathOf for that).
void toLineSeparators(std::string& path, PathStyle style = nativePathStyle) noexcept;

// The listed path of a file: its relative path as a manifest line holds it.
// Raises Exception, naming `fullName`, for a name the rule refuses (a TAB,
// CR or LF; a '\' inside a name where '\' is no separator; a top that reads
// as a drive).
std::string listedPathOf(std::string_view relative, std::string_view fullName,
                         PathStyle style = nativePathStyle);
// The same into `line`, whose storage is reused from file to file.
void assignListedPath(std::string& line, std::string_view relative, std::string_view fullName,
                      PathStyle style);
// Raises Exception, naming `fullName`, for a name a search found that holds
// a separator of the style's system (Windows: '\' or '/'; Wine passes such
// names through from a POSIX folder): no path reaches that very entry, and a
// line would read it as another file's. On POSIX the relative path's rule
// judges a '\' in a name.
void checkFoundName(std::string_view found, std::string_view fullName, PathStyle style = nativePathStyle);
// Raises Exception, naming `fullName`, when `path` (as a line holds it) may
// not open a manifest: for the writer's first line.
void checkOpeningLine(std::string_view path, std::string_view fullName);

// The failure of a file, named `fullName`, whose read delivered another size
// than the one its line would give: a line whose size contradicts its digest
// would pass for the truth.
Exception changedWhileRead(std::string_view fullName, std::uint64_t listed, std::uint64_t read,
                           std::source_location where = std::source_location::current());

// One line: path TAB size TAB the digest in lowercase hex, then the line end.
// `line` holds the path, and the whole line once it is written.
void writeManifestLine(File& manifest, std::string& line, std::uint64_t size, const Sha256::Digest& digest);

// One line, given without its CR LF, into `out`: null, or what breaks the
// format (`out` is then left half filled). `opening`: the manifest's first line.
const char* parseManifestLine(std::string_view line, ManifestLine& out, PathStyle style = nativePathStyle,
                              bool opening = false);

}  // namespace mm
