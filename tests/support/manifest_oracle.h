// A mod's manifest worked out apart from the code under test, for the tests
// of the writer: the standard library's listing, the digests from a table.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "path/path.h"

namespace mm::testing {

// The digest in hex of a file, given its relative path (with '/') and content.
using KnownDigest = std::function<std::string(std::string_view relative, const std::string& content)>;

// Every line of the manifest of `root`, CR LF included: one per file in the
// order the system lists them, each directory's contents after it; the two
// names at the top left out (the manifest's on Windows in any letter case, as
// names compare there); '\' between the components of a path.
inline std::vector<std::string> expectedManifestLines(const std::filesystem::path& root,
                                                      const KnownDigest& digestOf) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) continue;
        const std::u8string generic = entry.path().lexically_relative(root).generic_u8string();
        const std::string relative(generic.begin(), generic.end());
        std::string folded = relative;
        if (nativePathStyle == PathStyle::windows) {
            for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        if (folded == "mod.manifest" || relative == "mod.version") continue;
        std::string listed = relative;
        for (char& c : listed) c = c == '/' ? '\\' : c;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        lines.push_back(listed + "\t" + std::to_string(content.size()) + "\t" + digestOf(relative, content) +
                        "\r\n");
    }
    return lines;
}

}  // namespace mm::testing
