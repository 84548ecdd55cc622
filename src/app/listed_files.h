// The files a manifest lists for a mod directory, in the walk's order: every
// entry of the tree that is not a directory, but for "mod.manifest" and
// "mod.version" at the top. The writer and the verifier both walk this way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fs/dir_walk.h"
#include "fs/file.h"
#include "path/path.h"

namespace mm {

class PinnedDirectory;

// Raises Exception, naming `name`, where `input` is the manifest of identity
// `manifest` itself, reached through a link: the writer would read its own
// half-written lines, the check a file that never matches.
void refuseManifest(File& input, const std::optional<FileIdentity>& manifest, std::string_view name);

class ListedFiles {
public:
    // `dir` is the mod directory's absolute path, `pinned` the directory
    // itself, listed through it; `manifest` the identity of its manifest as
    // opened, if known. Raises the failure of opening its listing.
    ListedFiles(const PinnedDirectory& pinned, std::string_view dir,
                std::optional<FileIdentity> manifest = std::nullopt);

    // Moves to the next listed file, the first one on the first call; false
    // at the end (and not called again). Raises the walk's failures, and
    // Exception for a name no manifest line can hold; the call after a
    // failure goes on past what failed (failedPath()) to the next listed
    // file the walk can reach.
    bool next();

    // The current file as the walk met it; valid until the next move.
    const DirEntry& entry() const noexcept { return walk_.currentEntry(); }
    // Its path as a manifest line holds it (components joined by '\').
    const std::string& listedPath() const noexcept { return listed_; }
    // Moves it into `into` without a copy, in exchange for the storage
    // `into` held, which the next file's path reuses; listedPath() is then
    // no longer the current file's.
    void takeListedPath(std::string& into) noexcept { into.swap(listed_); }
    // Opens the current file with mode "rb" into `input` and gives its entry
    // the size and times the open learnt, where the listing left them to it.
    // Raises Exception for the manifest itself, reached through a link.
    void openCurrent(File& input);
    // For a file that is not to be opened: its status, asked where the
    // listing left it to the open, so it fails as any listed entry would.
    // False when it is gone by now.
    bool describeCurrent() { return walk_.describeCurrent(); }

    // After a failure: the full path of what could not be read.
    const std::string& failedPath() const noexcept;
    // Whether the failure was the walk's own (a folder, an entry's status),
    // not one of the current file's.
    bool walkFailed() const noexcept { return walk_.failed(); }

private:
    // Moves on from the walk's current entry to the first that is listed.
    void moveToListedFile();

    std::size_t relativeStart_;  // in an entry's name
    std::optional<FileIdentity> manifest_;
    DirIteratorImpl walk_;
    std::string listed_;
};

}  // namespace mm
