// The manifest writer: "mod.manifest" for one mod directory, one line per
// file of its tree with the relative path, the size and the SHA-256 digest.
#pragma once

#include <cstdint>
#include <string_view>

namespace mm {

class ModDirectory;
class ProgressWatch;

// `dir` is the mod directory's absolute path, `mod` the directory opened
// already. Raises the failures of the walk, the paths and the streams
// unchanged; the lines written before a failure stay in the manifest.
// `watch`, if any, is told the files and bytes read and may stop the run
// (StopRun) as a failure there would. `written`, if any, counts the lines as
// they are written, however the call ends.
void generateManifest(const ModDirectory& mod, std::string_view dir, ProgressWatch* watch = nullptr,
                      std::uint64_t* written = nullptr);

}  // namespace mm
