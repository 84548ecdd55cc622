// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <string>

#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "app/ordered_lanes.h"
#include "app/progress.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "path/path.h"
#include "text/escape.h"

namespace mm {
namespace {

// A file done and waiting for its turn to be written.
struct PendingLine {
    // Room for most lines from the start, so a tree is written without an
    // allocation per file.
    PendingLine() { line.reserve(256); }
    std::string line;  // the listed path, and the whole line as it is written
    std::uint64_t size = 0;
};

}  // namespace

// One file after another: each is read to its end and closed before the next
// one opens, and its line written once it and every earlier file are hashed,
// so the manifest is what one file at a time would give. A failure lets the
// files before it write their lines first.
void generateManifest(const ModDirectory& mod, std::string_view dir, ProgressWatch* watch,
                      std::uint64_t* written) {
    File manifest = mod.openManifest(ModDirectory::manifestFilePath(dir), "w");
    ListedFiles files(mod.pinned(), dir);
    if (watch != nullptr) watch->start();
    OrderedLanes<PendingLine> lanes(watch);
    std::uint64_t lines = 0;
    if (written == nullptr) written = &lines;
    *written = 0;
    const auto write = [&manifest, &files, written](PendingLine& line, const FileDigest* content) {
        // A line whose size contradicts its digest would pass for the truth.
        // The walk stops at such a file, so it is the walk's current one.
        if (content->bytesRead != line.size) {
            throw Exception(escapeForMessage(files.entry().name()) +
                            ": the file changed while it was read (" + std::to_string(line.size) +
                            " bytes listed, " + std::to_string(content->bytesRead) + " read)");
        }
        writeManifestLine(manifest, line.line, line.size, content->digest);
        ++*written;
    };
    try {
        for (bool first = true; files.next(); first = false) {
            // The first file listed is the first line written, or none is.
            if (first) checkOpeningLine(files.listedPath(), files.entry().name());
            PendingLine& line = lanes.next(write);
            File input;
            files.openCurrent(input);
            files.takeListedPath(line.line);
            line.size = files.entry().size();
            // That one's failure is raised before the next file opens.
            if (lanes.read(input) != line.size) break;
            if (watch != nullptr) watch->fileDone();
        }
    } catch (...) {
        lanes.finish(write);
        throw;
    }
    lanes.finish(write);
    if (watch != nullptr) watch->end();
    manifest.close();
}

}  // namespace mm
