#include "app/verifier.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "app/ordered_lanes.h"
#include "app/progress.h"
#include "fs/errno_failure.h"
#include "fs/path_query.h"
#include "text/escape.h"

namespace mm {
namespace {

// What one step of the walk found, kept until every earlier finding is made.
struct PendingFinding {
    // Room for most paths from the start: no allocation per file.
    PendingFinding() { listedPath.reserve(256); }
    enum class Kind { hashed, changed, missing, extra, unreadable };
    Kind kind = Kind::hashed;
    std::string fullPath;  // for what could not be read
    std::string listedPath;
    std::size_t matchedLine = 0;
    std::exception_ptr failure;  // what could not be read
    bool ofFile = false;         // what could not be read is a file met on disk
};

class TreeCheck {
public:
    TreeCheck(const PinnedDirectory& pinned, std::string_view dir, const Manifest& manifest,
              FindingSink& sink, ProgressWatch* watch, std::optional<FileIdentity> manifestFile)
        : pinned_(pinned),
          manifestFile_(manifestFile),
          dir_(dir),
          manifest_(manifest),
          sink_(sink),
          watch_(watch),
          seen_(manifest.lines().size()) {}

    VerifyCounts run() {
        std::uint64_t listed = 0;
        if (watch_ != nullptr) {
            for (std::size_t i = 0; i < manifest_.lines().size(); ++i)
                listed += manifest_.lines().fileSize(i);
        }
        const WatchedRun watched(watch_, listed);
        walk();
        const ManifestLines& lines = manifest_.lines();
        std::string path;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (seen_[i] || belowUnreadable_[i]) continue;
            ++counts_.checked;
            ++counts_.missing;
            lines.pathInto(i, path);
            sink_.found(Finding::missing, path, nullptr);
        }
        return counts_;
    }

    // The files at `paths` alone, each once, in the order given.
    VerifyCounts runOnly(std::span<const std::string> paths) {
        std::vector<std::size_t> order;
        std::uint64_t listed = 0;
        {
            std::unordered_set<std::string_view> met;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (isReservedPath(paths[i], manifest_.style())) continue;
                if (!met.insert(paths[i]).second) continue;
                order.push_back(i);
                const std::size_t line = manifest_.find(paths[i]);
                if (watch_ != nullptr && line != Manifest::npos) listed += manifest_.lines().fileSize(line);
            }
        }
        const WatchedRun watched(watch_, listed);
        Lanes lanes(watch_);
        const auto report = [this](PendingFinding& finding, const FileDigest* content) {
            this->report(finding, content);
        };
        for (const std::size_t i : order) {
            PendingFinding& finding = lanes.next(report);
            if (watch_ != nullptr) watch_->file(paths[i]);
            File input;
            Step step = checkOne(paths[i], finding, input);
            // A path that gives nothing to check is no file done.
            if (step == Step::skip) continue;
            if (step == Step::read) step = readKept(lanes, input, finding, finding.fullPath);
            if (step == Step::keep) lanes.add();
            if (watch_ != nullptr) watch_->fileDone();
        }
        lanes.finish(report);
        return counts_;
    }

private:
    using Lanes = OrderedLanes<PendingFinding>;

    // What becomes of the current file's finding: kept as it is, kept with
    // its file once that is read, or nothing to keep.
    enum class Step { keep, read, skip };

    // What the file at the listed path `path` gives, into `finding` (and the
    // file to read into `input`).
    Step checkOne(const std::string& path, PendingFinding& finding, File& input) {
        const std::size_t line = manifest_.find(path);
        std::string relative = path;
        if (nativePathStyle == PathStyle::posix) std::replace(relative.begin(), relative.end(), '\\', '/');
        finding.fullPath = appendPath(dir_, relative);
        finding.listedPath = path;
        finding.failure = nullptr;
        const auto unreadable = [&](bool ofFile) {
            keepUnreadable(finding, finding.fullPath, ofFile);
            return Step::keep;
        };
        const PathStatus there = queryExactly(pinned_, finding.fullPath, relative);
        if (!there.exists() && !there.namesNothing()) {
            try {
                there.raise();
            } catch (const Exception&) {
                return unreadable(line != Manifest::npos);
            }
        }
        // A link that leads nowhere is there, as the walk meets it, to fail its open.
        const bool isFile = there.exists() ? !there.isDirectory()
                                           : nativePathStyle == PathStyle::posix &&
                                                 queryEntry(pinned_, finding.fullPath, relative).exists();
        if (!isFile) {
            finding.kind = PendingFinding::Kind::missing;
            return line != Manifest::npos ? Step::keep : Step::skip;
        }
        if (line == Manifest::npos && there.exists()) {
            finding.kind = PendingFinding::Kind::extra;
            return Step::keep;
        }
        try {
            input = File(pinned_, finding.fullPath, relative, "rb");
            refuseManifest(input, manifestFile_, finding.fullPath);
        } catch (const Exception&) {
            return unreadable(true);
        }
        if (line == Manifest::npos) {
            // There by now after all.
            input = File();
            finding.kind = PendingFinding::Kind::extra;
            return Step::keep;
        }
        const OpenedFile opened = input.opened();
        // A size that differs already tells; the content is not read then.
        if (opened.described && opened.size != manifest_.lines().fileSize(line)) {
            input = File();
            finding.kind = PendingFinding::Kind::changed;
            return Step::keep;
        }
        finding.kind = PendingFinding::Kind::hashed;
        finding.matchedLine = line;
        return Step::read;
    }

    // Each failure on the way is a finding, and the walk goes on past it.
    void walk() {
        std::optional<ListedFiles> files;
        try {
            files.emplace(pinned_, dir_, manifestFile_);
        } catch (const Exception& failure) {
            reportUnreadable(dir_, failure);
            return;
        }
        Lanes lanes(watch_);
        const auto report = [this](PendingFinding& finding, const FileDigest* content) {
            this->report(finding, content);
        };
        while (true) {
            // Out of reach of the handlers below: a finding that cannot be
            // reported is no failure of the walk, and ends the check.
            PendingFinding& finding = lanes.next(report);
            Step step = Step::keep;
            bool listed = true;
            try {
                if (!files->next()) break;
            } catch (const Exception&) {
                // Not the walk's own failure: an entry whose name was refused,
                // counted among the files checked unless it is a folder.
                keepUnreadable(finding, files->failedPath(), !files->walkFailed() && !files->entry().isDir());
                listed = false;
            }
            File input;
            if (listed && watch_ != nullptr) watch_->file(files->listedPath());
            try {
                if (listed) step = check(*files, finding, input);
            } catch (const Exception&) {
                // The walk's own: the file's folder may not be searched.
                keepUnreadable(finding, files->failedPath(), false);
            }
            if (step == Step::read) step = readKept(lanes, input, finding, files->entry().name());
            if (step == Step::keep) lanes.add();
            if (listed && watch_ != nullptr) watch_->fileDone();
        }
        lanes.finish(report);
    }

    // The file to read handed to the lanes, its finding kept with it (skip);
    // one whose read fails at once is kept unreadable as it is (keep).
    static Step readKept(Lanes& lanes, File& input, PendingFinding& finding, const std::string& fullPath) {
        try {
            lanes.read(input);
            return Step::skip;
        } catch (const Exception&) {
            keepUnreadable(finding, fullPath, true);
            return Step::keep;
        }
    }

    // What the current file gives, into `finding` (and the file to read into
    // `input`), unless the walk's own failure is raised.
    Step check(ListedFiles& files, PendingFinding& finding, File& input) {
        std::size_t at = manifest_.match(files.listedPath(), seen_);
        if (at != Manifest::npos && !seen_[at] && isSpeltOnDisk(at, files.listedPath())) at = Manifest::npos;
        // A line that another file has matched is not this one's.
        if (at == Manifest::npos || seen_[at]) {
            try {
                if (!files.describeCurrent()) return Step::skip;  // gone since the listing
            } catch (const Exception&) {
                if (files.walkFailed()) throw;
                keepUnreadable(finding, files.entry().name(), true);
                return Step::keep;
            }
            keep(finding, PendingFinding::Kind::extra, files);
            return Step::keep;
        }
        // Taken while the line is at hand, before the open's system call.
        const std::uint64_t listedSize = manifest_.lines().fileSize(at);
        try {
            files.openCurrent(input);
        } catch (const Exception&) {
            if (files.walkFailed()) throw;
            seen_[at] = true;
            keepUnreadable(finding, files.entry().name(), true);
            return Step::keep;
        }
        seen_[at] = true;
        // A size that differs already tells; the content is not read then.
        if (files.entry().size() != listedSize) {
            keep(finding, PendingFinding::Kind::changed, files);
            return Step::keep;
        }
        keep(finding, PendingFinding::Kind::hashed, files);
        finding.matchedLine = at;
        return Step::read;
    }

    // Whether a line that a file matched without regard to letter case names
    // another file of the tree as it is spelt: the line is that file's.
    bool isSpeltOnDisk(std::size_t line, const std::string& listedPath) const {
        if (sameBytes(manifest_.lines().path(line), std::string_view(listedPath))) return false;
        std::string relative;
        manifest_.lines().pathInto(line, relative);
        if (nativePathStyle == PathStyle::posix) std::replace(relative.begin(), relative.end(), '\\', '/');
        const PathStatus there = queryExactly(pinned_, appendPath(dir_, relative), relative);
        return there.exists() && !there.isDirectory();
    }

    // The current file's listed path goes into the finding, not copied.
    static PendingFinding& keep(PendingFinding& finding, PendingFinding::Kind kind, ListedFiles& files) {
        finding.kind = kind;
        files.takeListedPath(finding.listedPath);
        finding.failure = nullptr;
        return finding;
    }

    // Inside a handler: the failure being handled is the finding's.
    static void keepUnreadable(PendingFinding& finding, const std::string& fullPath, bool ofFile) {
        finding.kind = PendingFinding::Kind::unreadable;
        finding.fullPath = fullPath;
        finding.failure = std::current_exception();
        finding.ofFile = ofFile;
    }

    // Makes a finding whose turn has come.
    void report(PendingFinding& finding, const FileDigest* content) {
        if (finding.kind == PendingFinding::Kind::unreadable) {
            try {
                std::rethrow_exception(std::exchange(finding.failure, nullptr));
            } catch (const Exception& caught) {
                // A file found on disk is checked, whether or not it could be read.
                if (finding.ofFile) ++counts_.checked;
                reportUnreadable(finding.fullPath, caught);
            }
        } else if (finding.kind == PendingFinding::Kind::hashed) {
            // What the read delivered counts, not what the listing said.
            const ManifestLines& lines = manifest_.lines();
            const std::size_t line = finding.matchedLine;
            if (content->bytesRead != lines.fileSize(line) || content->digest != lines.digest(line)) {
                changed(finding.listedPath);
            } else {
                ++counts_.checked;
            }
        } else if (finding.kind == PendingFinding::Kind::changed) {
            changed(finding.listedPath);
        } else if (finding.kind == PendingFinding::Kind::missing) {
            ++counts_.checked;
            ++counts_.missing;
            sink_.found(Finding::missing, finding.listedPath, nullptr);
        } else {
            ++counts_.checked;
            ++counts_.extra;
            sink_.found(Finding::extra, finding.listedPath, nullptr);
        }
    }

    void changed(std::string_view path) {
        ++counts_.checked;
        ++counts_.changed;
        sink_.found(Finding::changed, path, nullptr);
    }

    // `fullPath` lies below the mod directory (or is the directory itself).
    void reportUnreadable(std::string_view fullPath, const Exception& failure) {
        std::string relative = makeRelative(fullPath, [this] { return dir_; });
        if (relative == ".") relative.clear();
        // A '\\' in a POSIX name is no separator: no line lies at or below that name.
        const bool linesMayLieBelow =
            nativePathStyle == PathStyle::windows || relative.find('\\') == std::string::npos;
        toLineSeparators(relative);
        ++counts_.unreadable;
        const ReadFailure why = readFailure(fullPath, failure);
        sink_.found(Finding::unreadable, relative, &why);
        // Nothing at or below what could not be read is reported missing: it was not seen.
        if (!linesMayLieBelow) return;
        for (const std::uint32_t line : manifest_.within(relative)) belowUnreadable_[line] = true;
    }

    const PinnedDirectory& pinned_;
    std::optional<FileIdentity> manifestFile_;
    std::string dir_;
    const Manifest& manifest_;
    FindingSink& sink_;
    ProgressWatch* watch_;
    MatchMarks seen_;
    // The lines at or below what could not be read: not seen, so not missing.
    std::vector<bool> belowUnreadable_ = std::vector<bool>(manifest_.lines().size());
    VerifyCounts counts_;
};

}  // namespace

std::string_view findingName(Finding finding) noexcept { return textOf(finding); }

std::string readFailureText(std::string_view name, const Exception& failure) {
    const auto* streamFailure = dynamic_cast<const ErrnoException*>(&failure);
    if (streamFailure == nullptr) return escapeForMessage(failure.message());
    return escapeForMessage(name) + ": cannot be read (" +
           std::string(errnoText(streamFailure->errorNumber())) + ")";
}

FailureFacts factsOf(const Exception& failure) {
    return FailureFacts{failure.kind(), failure.systemError(), failure.path()};
}

ReadFailure readFailure(std::string_view name, const Exception& failure) {
    ReadFailure made{readFailureText(name, failure), factsOf(failure)};
    if (dynamic_cast<const ErrnoException*>(&failure) != nullptr || made.facts.path.empty())
        made.facts.path.assign(name);
    return made;
}

VerifyCounts verifyTree(const ModDirectory& mod, std::string_view dir, const Manifest& manifest,
                        FindingSink& sink, ProgressWatch* watch, std::optional<FileIdentity> manifestFile) {
    return TreeCheck(mod.pinned(), dir, manifest, sink, watch, manifestFile).run();
}

VerifyCounts verifyPaths(const ModDirectory& mod, std::string_view dir, const Manifest& manifest,
                         std::span<const std::string> paths, FindingSink& sink, ProgressWatch* watch,
                         std::optional<FileIdentity> manifestFile) {
    return TreeCheck(mod.pinned(), dir, manifest, sink, watch, manifestFile).runOnly(paths);
}

}  // namespace mm
