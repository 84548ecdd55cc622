#include "app/one_file.h"

#include <string>

#include "app/file_lanes.h"
#include "fs/dir_walk.h"
#include "fs/file.h"
#include "path/path.h"

namespace mm {

std::string_view lastComponent(std::string_view path, PathStyle style) noexcept {
    const std::string_view separators = style == PathStyle::windows ? "\\/" : "/";
    std::size_t start = path.find_last_of(separators);
    start = start == std::string_view::npos ? 0 : start + 1;
    // "C:name" is the name in the current folder of drive C.
    if (style == PathStyle::windows && start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
    return path.substr(start);
}

ManifestLine hashOneFile(std::string_view path) {
    const std::string_view name = lastComponent(path);
    ManifestLine line;
    // A name is judged before its file opens, as the walk judges it; a path
    // that ends in a separator names a folder, which its open refuses.
    requireUtf8Name(name, path);
    if (!name.empty()) line.path = listedPathOf(name, path);
    File input(path, "rb");
    const OpenedFile opened = input.opened();
    FileLanes lanes;
    LaneResult result;
    const std::uint64_t read = lanes.read(input, result);
    lanes.finish(result);
    line.size = opened.described ? opened.size : read;
    if (result.content.bytesRead != line.size)
        throw changedWhileRead(path, line.size, result.content.bytesRead);
    if (name.empty()) line.path = listedPathOf(name, path);
    line.digest = result.content.digest;
    return line;
}

}  // namespace mm
