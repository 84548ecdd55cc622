#include "app/listed_files.h"

#include "app/manifest_format.h"
#include "text/escape.h"

namespace mm {

// The walk names every entry by appending to the directory, so the relative
// path is what follows the directory and the separator that appendPath puts
// after it: makeRelative's answer for these names, without recomputing it.
ListedFiles::ListedFiles(const PinnedDirectory& pinned, std::string_view dir,
                         std::optional<FileIdentity> manifest)
    : relativeStart_(appendPath(dir, "").size()),
      manifest_(manifest),
      walk_(pinned, dir, SpanMode::parentFirst, true, DirIteratorImpl::BeforeFirst{}) {}

void refuseManifest(File& input, const std::optional<FileIdentity>& manifest, std::string_view name) {
    if (manifest && input.opened().identity == manifest) {
        input = File();
        throw Exception(escapeForMessage(name) + ": the file is the mod's own manifest", ErrorKind::other,
                        name);
    }
}

void ListedFiles::openCurrent(File& input) {
    walk_.openCurrent(input);
    refuseManifest(input, manifest_, entry().name());
}

bool ListedFiles::next() {
    if (walk_.failed()) {
        walk_.skipFailure();
    } else {
        // Past a refused name too: the walk itself is sound.
        walk_.advance();
    }
    moveToListedFile();
    return !walk_.atEnd();
}

const std::string& ListedFiles::failedPath() const noexcept {
    // Not the walk's failure: the name of its current file was refused.
    return walk_.failed() ? walk_.failedPath() : walk_.currentEntry().name();
}

void ListedFiles::moveToListedFile() {
    for (; !walk_.atEnd(); walk_.advance()) {
        const DirEntry& entry = walk_.currentEntry();
        // A folder too: the walk does not enter it, and nothing below it is listed.
        checkFoundName(entry.foundName(), entry.name());
        if (entry.isDir()) continue;
        const std::string_view relative = std::string_view(entry.name()).substr(relativeStart_);
        if (isReservedPath(relative)) {
            // Not listed, but checked as the listing checks every entry.
            walk_.describeCurrent();
            continue;
        }
        assignListedPath(listed_, relative, entry.name(), nativePathStyle);
        return;
    }
}

}  // namespace mm
