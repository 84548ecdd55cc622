// The manifest writer.
#include "app/manifest.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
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

// The lines handed to the manifest's stream, and where each ends in the
// file while it may still be short of it: a failed write leaves a prefix of
// the bytes handed, and only the whole lines in it count as written.
class HandedLines {
public:
    void add(std::uint64_t length) {
        handed_ += length;
        ends_.push_back(handed_);
        // Beyond the stream's buffer and the longest line: in the file.
        while (ends_.front() + farBehind < handed_) {
            ends_.pop_front();
            ++settled_;
        }
    }
    // The lines that end within the first `length` bytes.
    std::uint64_t within(std::uint64_t length) const noexcept {
        return settled_ + static_cast<std::uint64_t>(std::upper_bound(ends_.begin(), ends_.end(), length) -
                                                     ends_.begin());
    }

private:
    static constexpr std::uint64_t farBehind = std::uint64_t{1} << 22;
    std::uint64_t handed_ = 0;
    std::uint64_t settled_ = 0;
    std::deque<std::uint64_t> ends_;
};

}  // namespace

// One file after another: each is read to its end and closed before the next
// one opens, and its line written once it and every earlier file are hashed,
// so the manifest is what one file at a time would give. A failure lets the
// files before it write their lines first.
void generateManifest(const ModDirectory& mod, std::string_view dir, ProgressWatch* watch,
                      std::uint64_t* written) {
    const std::string manifestPath = ModDirectory::manifestFilePath(dir);
    File manifest = mod.openManifest(manifestPath, "w");
    std::uint64_t lines = 0;
    if (written == nullptr) written = &lines;
    *written = 0;
    HandedLines handed;
    // On a failure, once the stream is closed: the lines whose every byte
    // reached the file, the torn end of a failed write left as it is.
    const auto settle = [&] {
        try {
            manifest.close();
        } catch (const Exception&) {
            // The failure being raised is the one to report.
        }
        const std::optional<std::uint64_t> length = mod.manifestSize(manifestPath);
        *written = handed.within(length.value_or(0));
    };
    // Told its end once the manifest is settled, however the call ends.
    const WatchedRun watched(watch);
    ListedFiles files(mod.pinned(), dir, manifest.opened().identity);
    OrderedLanes<PendingLine> lanes(watch);
    const auto write = [&manifest, &files, written, &handed](PendingLine& line, const FileDigest* content) {
        // A line whose size contradicts its digest would pass for the truth.
        // The walk stops at such a file, so it is the walk's current one.
        if (content->bytesRead != line.size)
            throw changedWhileRead(files.entry().name(), line.size, content->bytesRead);
        writeManifestLine(manifest, line.line, line.size, content->digest);
        handed.add(line.line.size());  // the whole line, once written
        ++*written;
    };
    try {
        try {
            for (bool first = true; files.next(); first = false) {
                // The first file listed is the first line written, or none is.
                if (first) checkOpeningLine(files.listedPath(), files.entry().name());
                PendingLine& line = lanes.next(write);
                if (watch != nullptr) watch->file(files.listedPath());
                File input;
                files.openCurrent(input);
                files.takeListedPath(line.line);
                line.size = files.entry().size();
                // That one's failure is raised before the next file opens.
                if (lanes.read(input) != line.size) break;
                if (watch != nullptr) watch->fileDone();
            }
        } catch (...) {
            // The lines before the failure are written first.
            lanes.finish(write);
            throw;
        }
        lanes.finish(write);
        manifest.close();
    } catch (...) {
        settle();
        throw;
    }
}

}  // namespace mm
