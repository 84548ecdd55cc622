#include "app/listed_files.h"

#include "failure/failure.h"
#include "text/escape.h"

namespace mm {

ListedFiles::ListedFiles(std::string_view dir) : dir_(dir), walk_(dir, SpanMode::parentFirst, true) {
    settle();
}

ListedFiles::ListedFiles(std::string_view dir, Deferred)
    : dir_(dir), walk_(dir, SpanMode::parentFirst, true) {}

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
    const DeferredBase base = [this] { return dir_; };
    for (; !walk_.atEnd(); walk_.advance()) {
        const DirEntry& entry = walk_.currentEntry();
        if (entry.isDir()) continue;
        const std::string relative = makeRelative(entry.name(), base);
        if (relative == "mod.manifest" || relative == "mod.version") continue;
        listed_ = manifestPath(relative, entry.name());
        return;
    }
}

std::string manifestPath(std::string_view relative, std::string_view fullName, PathStyle style) {
    std::string line(relative);
    for (char& c : line) {
        if (c == '\t' || c == '\r' || c == '\n' || (style == PathStyle::posix && c == '\\')) {
            throw Exception(escapeForMessage(fullName) +
                            ": the name cannot be written into a manifest line"
                            " (it holds a tab, a line break or a backslash)");
        }
        if (style == PathStyle::posix && c == '/') c = '\\';
    }
    return line;
}

}  // namespace mm
