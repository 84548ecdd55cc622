// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <memory>
#include <span>

#include "digest/hex.h"
#include "digest/sha256.h"
#include "failure/failure.h"
#include "fs/dir_walk.h"
#include "fs/file.h"
#include "text/escape.h"

namespace mm {
namespace {

constexpr std::size_t chunkSize = 32768;

}  // namespace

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

void generateManifest(std::string_view dir) {
    File manifest(joinPath({dir, "mod.manifest"}), "w");
    // One read buffer for every file of the tree, left uninitialised: only
    // the bytes a read delivered are ever looked at.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
    {
        DirIteratorImpl walk(dir, SpanMode::parentFirst, true);
        const DeferredBase base = [dir] { return std::string(dir); };
        for (; !walk.atEnd(); walk.advance()) {
            const DirEntry& entry = walk.currentEntry();
            if (entry.isDir()) continue;
            const std::string relative = makeRelative(entry.name(), base);
            if (relative == "mod.manifest" || relative == "mod.version") continue;
            const std::string listed = manifestPath(relative, entry.name());

            Sha256 digest;
            digest.start();
            File input(entry.name(), "rb");
            {
                ChunkReader reader = input.byChunk(std::span(buffer.get(), chunkSize));
                for (; !reader.atEnd(); reader.advance()) digest.put(reader.current());
            }
            input.close();
            const std::string hex = hexText(digest.finish());
            manifest.writeFormattedLine("%s\t%u\t%s", listed, entry.size(), hex);
        }
    }
    manifest.close();
}

}  // namespace mm
