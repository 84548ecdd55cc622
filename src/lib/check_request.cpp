#include "lib/check_request.h"

#include <algorithm>
#include <cstdint>

#include "app/manifest_format.h"
#include "text/escape.h"
#include "text/utf.h"

namespace mm {

bool nameable(const char* path) noexcept {
#ifdef _WIN32
    return isValidUtf8(path);
#else
    (void)path;
    return true;
#endif
}

mm_status checkRequestOf(const mm_options* options, CheckRequest& request, std::string& refusal) {
    if (options == nullptr) return MM_OK;
    const auto refused = [&refusal](std::string why) {
        refusal = std::move(why);
        return MM_BAD_ARGUMENT;
    };
    if (options->manifest_path != nullptr && options->manifest_bytes != nullptr)
        return refused("a manifest given both by its path and as bytes");
    if (options->manifest_path != nullptr) {
        if (!nameable(options->manifest_path))
            return refused(escapeForMessage(options->manifest_path) +
                           ": the manifest's path is not valid UTF-8");
        request.manifestPath = options->manifest_path;
    }
    if (options->manifest_bytes == nullptr && options->manifest_size != 0)
        return refused("no manifest bytes given for a size of " + std::to_string(options->manifest_size));
    if (options->manifest_bytes != nullptr) {
        request.manifestBytes.emplace(static_cast<const std::uint8_t*>(options->manifest_bytes),
                                      options->manifest_size);
    }
    if (options->paths == nullptr) {
        if (options->path_count != 0)
            return refused("no paths given for a count of " + std::to_string(options->path_count));
        return MM_OK;
    }
    std::vector<std::string>& paths = request.paths.emplace();
    paths.reserve(options->path_count);
    for (std::size_t i = 0; i < options->path_count; ++i) {
        const char* given = options->paths[i];
        if (given == nullptr) return refused("no path given at position " + std::to_string(i));
        if (!isValidUtf8(given)) return refused(escapeForMessage(given) + ": the path is not valid UTF-8");
        // Either separator, as a line holds the path: '\'.
        std::string path = given;
        std::replace(path.begin(), path.end(), '/', '\\');
        if (const PathProblem* problem = manifestPathProblem(path, nativePathStyle))
            return refused(escapeForMessage(given) + ": " + problem->inLine);
        paths.push_back(std::move(path));
    }
    return MM_OK;
}

}  // namespace mm
