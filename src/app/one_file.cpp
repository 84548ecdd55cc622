#include "app/one_file.h"

#include <string>
#include <vector>

#include "app/file_lanes.h"
#include "fs/file.h"
#include "path/path.h"

namespace mm {

ManifestLine hashOneFile(std::string_view path) {
    const std::vector<std::string> components = splitPath(path);
    ManifestLine line;
    line.path = listedPathOf(components.empty() ? std::string_view() : components.back(), path);
    File input(path, "rb");
    const OpenedFile opened = input.opened();
    FileLanes lanes;
    LaneResult result;
    const std::uint64_t read = lanes.read(input, result);
    lanes.finish(result);
    line.size = opened.described ? opened.size : read;
    if (result.content.bytesRead != line.size)
        throw changedWhileRead(path, line.size, result.content.bytesRead);
    line.digest = result.content.digest;
    return line;
}

}  // namespace mm
