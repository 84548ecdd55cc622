#include "app/listed_files.h"

#include "failure/failure.h"
#include "text/escape.h"

namespace mm {

// The walk names every entry by appending to the directory, so the relative
// path is what follows the directory and the separator that appendPath puts
// after it: makeRelative's answer for these names, without recomputing it.
ListedFiles::ListedFiles(std::string_view dir)
    : prefix_(appendPath(dir, "").size()), walk_(dir, SpanMode::parentFirst, true) {
    settle();
}

ListedFiles::ListedFiles(std::string_view dir, Deferred)
    : prefix_(appendPath(dir, "").size()), walk_(dir, SpanMode::parentFirst, true) {}

void ListedFiles::advance() {
    walk_.advance();
    settle();
}

const std::string& ListedFiles::failedPath() const noexcept {
    // Not the walk's failure: the name of its current file was refused.
    return walk_.failed() ? walk_.failedPath() : walk_.currentEntry().name();
}

void ListedFiles::skipFailure() {
    if (walk_.failed()) {
        walk_.skipFailure();
    } else {
        walk_.advance();
    }
    settle();
}

void ListedFiles::settle() {
    for (; !walk_.atEnd(); walk_.advance()) {
        const DirEntry& entry = walk_.currentEntry();
        if (entry.isDir()) continue;
        const std::string_view relative = std::string_view(entry.name()).substr(prefix_);
        if (relative == "mod.manifest" || relative == "mod.version") {
            // Not listed, but checked as the listing checks every entry.
            walk_.describeCurrent();
            continue;
        }
        assignManifestPath(listed_, relative, entry.name(), nativePathStyle);
        return;
    }
}

std::string manifestPath(std::string_view relative, std::string_view fullName, PathStyle style) {
    std::string line;
    assignManifestPath(line, relative, fullName, style);
    return line;
}

void assignManifestPath(std::string& line, std::string_view relative, std::string_view fullName,
                        PathStyle style) {
    line.assign(relative);
    const bool posix = style == PathStyle::posix;
    for (char& c : line) {
        // One test for the common case: every byte to look at is below '0'
        // or is the backslash.
        if (static_cast<unsigned char>(c) >= '0' && c != '\\') continue;
        if (c == '\t' || c == '\r' || c == '\n' || (posix && c == '\\')) {
            throw Exception(escapeForMessage(fullName) +
                            ": the name cannot be written into a manifest line"
                            " (it holds a tab, a line break or a backslash)");
        }
        if (posix && c == '/') c = '\\';
    }
}

}  // namespace mm
