// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/file_digest.h"
#include "app/listed_files.h"
#include "digest/hex.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "path/path.h"
#include "text/escape.h"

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
            File input;
            if (!files.openCurrent(input)) continue;
            const DirEntry& entry = files.entry();
            const FileDigest content = digestFile(input, std::span(buffer.get(), chunkSize));
            // A line whose size contradicts its digest would pass for the truth.
            if (content.bytesRead != entry.size()) {
                throw Exception(escapeForMessage(entry.name()) + ": the file changed while it was read (" +
                                std::to_string(entry.size()) + " bytes listed, " +
                                std::to_string(content.bytesRead) + " read)");
            }
            char hex[2 * sizeof content.digest];
            writeHex(content.digest, hex);
            manifest.writeFormattedLine("%s\t%u\t%s", files.listedPath(), entry.size(),
                                        std::string_view(hex, sizeof hex));
        }
    }
    manifest.close();
}

}  // namespace mm
