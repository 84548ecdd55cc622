// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/file_digest.h"
#include "app/listed_files.h"
#include "digest/hex.h"
#include "fs/file.h"
#include "path/path.h"

namespace mm {
namespace {

constexpr std::size_t chunkSize = 32768;

}  // namespace

void generateManifest(std::string_view dir) {
    File manifest(joinPath({dir, "mod.manifest"}), "w");
    // One read buffer for every file of the tree, left uninitialised: only
    // the bytes a read delivered are ever looked at.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
    {
        for (ListedFiles files(dir); !files.atEnd(); files.advance()) {
            const FileDigest content = digestFile(files.entry().name(), std::span(buffer.get(), chunkSize));
            char hex[2 * sizeof content.digest];
            writeHex(content.digest, hex);
            manifest.writeFormattedLine("%s\t%u\t%s", files.listedPath(), files.entry().size(),
                                        std::string_view(hex, sizeof hex));
        }
    }
    manifest.close();
}

}  // namespace mm
