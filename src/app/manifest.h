// The manifest writer: "mod.manifest" for one mod directory, one line per
// file of its tree with the relative path, the size and the SHA-256 digest.
#pragma once

#include <string_view>

namespace mm {

// `dir` is the mod directory's absolute path. Raises the failures of the
// walk, the paths and the streams unchanged; the lines written before a
// failure stay in the manifest.
void generateManifest(std::string_view dir);

class ModDirectory;
// The same for a mod directory opened already, whose absolute path is `dir`.
void generateManifest(const ModDirectory& mod, std::string_view dir);

}  // namespace mm
