/*
 * Looks up the marker and the manifest by bare name in the one pinned directory, passing a joined
 * path alongside for messages.
 */
#include "app/mod_directory.h"

#include "app/manifest_format.h"
#include "fs/path_query.h"
#include "path/path.h"

namespace mm {
namespace {

constexpr std::string_view markerName = "mod.ini";

}  // namespace

ModDirectory::ModDirectory(std::string_view argument) : argument_(argument), pinned_(argument) {}

bool ModDirectory::isMarked() const {
    const PathStatus marker = queryEntry(pinned_, joinPath({argument_, markerName}), markerName);
    if (marker.exists()) return true;
    if (marker.namesNothing()) return false;
    // Neither found nor plainly absent: raising keeps an undecided lookup from passing for "not a
    // mod".
    marker.raise();
}

std::string ModDirectory::manifestFilePath(std::string_view dir) { return joinPath({dir, manifestFileName}); }

std::optional<std::uint64_t> ModDirectory::manifestSize(std::string_view path) const {
    return entrySize(pinned_, path, manifestFileName);
}

File ModDirectory::openManifest(std::string_view path, std::string_view mode) const {
    // `path` does not choose the file; the pinned directory and the fixed name do.
    return File(pinned_, path, manifestFileName, mode);
}

}  // namespace mm
