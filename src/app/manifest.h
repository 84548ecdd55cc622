// The manifest writer: "mod.manifest" for one mod directory, one line per
// file of its tree with the relative path, the size and the SHA-256 digest.
#pragma once

#include <string>
#include <string_view>

#include "path/path.h"

namespace mm {

// `dir` is the mod directory's absolute path. Raises the failures of the
// walk, the paths and the streams unchanged; the lines written before a
// failure stay in the manifest.
void generateManifest(std::string_view dir);

// The relative path as a manifest line holds it: components joined by '\'.
// Raises Exception, naming `fullName`, for a name that would break the line
// (TAB, CR, LF, or a '\' inside a name where '\' is no separator).
std::string manifestPath(std::string_view relative, std::string_view fullName,
                         PathStyle style = nativePathStyle);

}  // namespace mm
