#include "app/manifest_format.h"

#include "digest/hex.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "text/escape.h"

namespace mm {

bool isReservedPath(std::string_view relative) noexcept {
    return relative == manifestFileName || relative == versionFileName;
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

void writeManifestLine(File& manifest, std::string_view path, std::uint64_t size,
                       const Sha256::Digest& digest) {
    char hex[2 * sizeof digest];
    writeHex(digest, hex);
    manifest.writeFormattedLine("%s\t%u\t%s", path, size, std::string_view(hex, sizeof hex));
}

}  // namespace mm
