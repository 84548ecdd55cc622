// The manifest writer.
#include "app/manifest.h"

#include <cstdint>
#include <exception>
#include <string>

#include "app/file_lanes.h"
#include "app/in_order.h"
#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "path/path.h"
#include "text/escape.h"

namespace mm {
namespace {

// A file in a lane, or done and waiting for the earlier ones.
struct PendingLine {
    // Room for most paths from the start, so a tree is written without an
    // allocation per file.
    PendingLine() {
        name.reserve(256);
        path.reserve(256);
    }
    std::string name;  // for messages
    std::string path;  // as the line holds it
    std::uint64_t size = 0;
    LaneResult result;
};

// The files that may be done ahead of the oldest: a bound on memory, wide
// enough that a long file does not keep the other lanes idle for long.
constexpr std::size_t pendingLines = 64;

}  // namespace

void generateManifest(std::string_view dir) { generateManifest(ModDirectory(dir), dir); }

// Files are opened in the walk's order as lanes come free and each line is
// written once every earlier file is done, so the manifest is what one file
// after another would give. A failure waits for the files before it: what
// they write comes first, and a failure of theirs is the one raised.
void generateManifest(const ModDirectory& mod, std::string_view dir) {
    File manifest = mod.openManifest(ModDirectory::manifestPath(dir), "w");
    ListedFiles files(mod.pinned(), dir);
    // The first file listed is the first line written, or none is.
    if (!files.atEnd()) checkOpeningLine(files.listedPath(), files.entry().name());
    InOrder<PendingLine> pending(pendingLines);
    FileLanes lanes;
    bool taken = false;       // the walk's current file is in a lane
    bool failed = false;      // a pending file failed: nothing after it is taken
    std::exception_ptr walk;  // the failure of the walk or of an open, after every pending file
    while (true) {
        for (; !pending.empty() && pending.front().result.ended; pending.pop()) {
            const PendingLine& done = pending.front();
            if (done.result.failure) std::rethrow_exception(done.result.failure);
            // A line whose size contradicts its digest would pass for the truth.
            if (done.result.content.bytesRead != done.size) {
                throw Exception(escapeForMessage(done.name) + ": the file changed while it was read (" +
                                std::to_string(done.size) + " bytes listed, " +
                                std::to_string(done.result.content.bytesRead) + " read)");
            }
            writeManifestLine(manifest, done.path, done.size, done.result.content.digest);
        }
        while (!walk && !failed && lanes.hasFreeLane() && !pending.full()) {
            try {
                if (taken) files.advance();
                taken = false;
                if (files.atEnd()) break;
                File input;
                files.openCurrent(input);
                PendingLine& line = pending.push();
                line.result = LaneResult{};
                line.name = files.entry().name();
                line.path = files.listedPath();
                line.size = files.entry().size();
                taken = true;
                lanes.take(input, line.result);
                failed = line.result.failure != nullptr;
            } catch (...) {
                walk = std::current_exception();
            }
        }
        if (pending.empty()) {
            if (walk) std::rethrow_exception(walk);
            break;
        }
        lanes.runUntilOneEnds();
        // Nothing after a failed file will be written: its lanes stop.
        for (std::size_t i = 0; !failed && i < pending.size(); ++i) {
            if (!pending[i].result.failure) continue;
            failed = true;
            for (std::size_t later = i + 1; later < pending.size(); ++later)
                lanes.hold(pending[later].result);
        }
    }
    manifest.close();
}

}  // namespace mm
