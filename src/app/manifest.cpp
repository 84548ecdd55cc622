// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/file_digest.h"
#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "path/path.h"
#include "text/escape.h"

namespace mm {

void generateManifest(std::string_view dir) { generateManifest(ModDirectory(dir), dir); }

void generateManifest(const ModDirectory& mod, std::string_view dir) {
    File manifest = mod.openManifest(ModDirectory::manifestPath(dir), "w");
    // One read buffer for every file of the tree, left uninitialised: only
    // the bytes a read delivered are ever looked at.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(readChunkSize);
    for (ListedFiles files(mod.pinned(), dir); !files.atEnd(); files.advance()) {
        File input;
        files.openCurrent(input);
        const DirEntry& entry = files.entry();
        const FileDigest content = digestFile(input, std::span(buffer.get(), readChunkSize));
        // A line whose size contradicts its digest would pass for the truth.
        if (content.bytesRead != entry.size()) {
            throw Exception(escapeForMessage(entry.name()) + ": the file changed while it was read (" +
                            std::to_string(entry.size()) + " bytes listed, " +
                            std::to_string(content.bytesRead) + " read)");
        }
        writeManifestLine(manifest, files.listedPath(), entry.size(), content.digest);
    }
    manifest.close();
}

}  // namespace mm
