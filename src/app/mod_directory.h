// A directory named on the command line, as both programs take it: opened
// once, so that its marker, its manifest and its walk all lie in the
// directory the system finds for the argument; what marks it as a mod; where
// its manifest is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/file.h"
#include "fs/pinned_directory.h"

namespace mm {

class ModDirectory {
public:
    // The argument as given. Raises FileException naming it when the
    // directory cannot be opened.
    explicit ModDirectory(std::string_view argument);

    const std::string& argument() const noexcept { return argument_; }
    const PinnedDirectory& pinned() const noexcept { return pinned_; }

    // Any entry "mod.ini" marks a mod, whatever its kind: a file, a folder, a
    // link even if it leads nowhere; its content is never read. Raises
    // FileException naming the marker when that cannot be told (the
    // directory may not be searched, for one).
    bool isMarked() const;

    // The manifest's path below `dir` (the argument, or its absolute path),
    // as messages name it.
    static std::string manifestFilePath(std::string_view dir);
    // The manifest, which messages name by `path`, opened with `mode`: "w"
    // to write it anew, "rb" to read it.
    File openManifest(std::string_view path, std::string_view mode) const;
    // The size of the manifest entry now, which messages name by `path`, if it can be had.
    std::optional<std::uint64_t> manifestSize(std::string_view path) const;

private:
    std::string argument_;
    PinnedDirectory pinned_;
};

}  // namespace mm
