#include "app/verifier.h"

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/file_lanes.h"
#include "app/in_order.h"
#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "fs/errno_failure.h"
#include "text/escape.h"

namespace mm {
namespace {

// What one step of the walk found, kept until every earlier finding is made.
struct PendingFinding {
    // Room for most paths from the start: no allocation per file.
    PendingFinding() {
        name.reserve(256);
        path.reserve(256);
    }
    enum class Kind { hashed, changed, extra, unreadable };
    Kind kind = Kind::hashed;
    std::string name;  // the full path, for what could not be read
    std::string path;  // as the manifest holds it
    std::size_t line = 0;
    LaneResult result;  // what could not be read is ended at once, with its failure

    bool ready() const noexcept { return kind != Kind::hashed || result.ended; }
};

// The findings that may be made ahead of the oldest: a bound on memory.
constexpr std::size_t pendingFindings = 64;

class TreeCheck {
public:
    TreeCheck(const PinnedDirectory* pinned, std::string_view dir, const Manifest& manifest,
              FindingSink& sink)
        : pinned_(pinned), dir_(dir), manifest_(manifest), sink_(sink), seen_(manifest.lines().size()) {}

    VerifyCounts run() {
        walk();
        const std::vector<ManifestLine>& lines = manifest_.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (seen_[i] || hidden_[i]) continue;
            ++counts_.checked;
            ++counts_.missing;
            sink_.found(Finding::missing, lines[i].path);
        }
        return counts_;
    }

private:
    using Move = void (ListedFiles::*)();

    // Files are taken in the walk's order as lanes come free, and every
    // finding is made in that order, so the output is what one file after
    // another would give. The walk moves on only when it is to take the next
    // file; each failure on the way is a finding, skipped.
    void walk() {
        std::optional<PinnedDirectory> own;
        std::optional<ListedFiles> files;
        try {
            files.emplace(pinned_ != nullptr ? *pinned_ : own.emplace(dir_), dir_, ListedFiles::Deferred{});
        } catch (const Exception& failure) {
            giveUp(dir_, failure);
            return;
        }
        InOrder<PendingFinding> pending(pendingFindings);
        FileLanes lanes;
        Move next = &ListedFiles::start;  // the move before the next file
        bool through = false;
        while (true) {
            while (!through && lanes.hasFreeLane() && !pending.full()) {
                report(pending);
                if (next != nullptr) {
                    const Move move = next;
                    next = nullptr;
                    try {
                        ((*files).*move)();
                    } catch (const Exception&) {
                        unreadable(pending, files->failedPath());
                        next = &ListedFiles::skipFailure;
                        continue;
                    }
                }
                if (files->atEnd()) {
                    through = true;
                    break;
                }
                next = &ListedFiles::advance;
                try {
                    check(*files, pending, lanes);
                } catch (const Exception&) {
                    // The walk's own: the file's folder may not be searched.
                    unreadable(pending, files->failedPath());
                    next = &ListedFiles::skipFailure;
                }
            }
            report(pending);
            if (pending.empty()) {
                if (through) return;
                continue;
            }
            lanes.runUntilOneEnds();
        }
    }

    void check(ListedFiles& files, InOrder<PendingFinding>& pending, FileLanes& lanes) {
        const std::size_t at = manifest_.match(files.listedPath(), seen_);
        // A line that another file has matched is not this one's.
        if (at == Manifest::npos || seen_[at]) {
            try {
                if (!files.describeCurrent()) return;  // gone since the listing
            } catch (const Exception&) {
                if (files.walkFailed()) throw;
                unreadable(pending, files.entry().name());
                return;
            }
            add(pending, PendingFinding::Kind::extra).path = files.listedPath();
            return;
        }
        File input;
        try {
            files.openCurrent(input);
        } catch (const Exception&) {
            if (files.walkFailed()) throw;
            seen_[at] = true;
            unreadable(pending, files.entry().name());
            return;
        }
        seen_[at] = true;
        // A size that differs already tells; the content is not read then.
        if (files.entry().size() != manifest_.lines()[at].size) {
            add(pending, PendingFinding::Kind::changed).path = files.listedPath();
            return;
        }
        PendingFinding& hashed = add(pending, PendingFinding::Kind::hashed);
        hashed.name = files.entry().name();
        hashed.path = files.listedPath();
        hashed.line = at;
        lanes.take(input, hashed.result);
    }

    PendingFinding& add(InOrder<PendingFinding>& pending, PendingFinding::Kind kind) {
        PendingFinding& finding = pending.push();
        finding.kind = kind;
        finding.result = LaneResult{};
        return finding;
    }

    // Inside a handler: the failure being handled is the finding's.
    void unreadable(InOrder<PendingFinding>& pending, const std::string& name) {
        PendingFinding& finding = add(pending, PendingFinding::Kind::unreadable);
        finding.name = name;
        finding.result.ended = true;
        finding.result.failure = std::current_exception();
    }

    // Makes the findings whose turn has come.
    void report(InOrder<PendingFinding>& pending) {
        for (; !pending.empty() && pending.front().ready(); pending.pop()) {
            const PendingFinding& finding = pending.front();
            if (finding.result.failure) {
                try {
                    std::rethrow_exception(finding.result.failure);
                } catch (const Exception& caught) {
                    giveUp(finding.name, caught);
                }
            } else if (finding.kind == PendingFinding::Kind::hashed) {
                // What the read delivered counts, not what the listing said.
                const ManifestLine& line = manifest_.lines()[finding.line];
                const FileDigest& content = finding.result.content;
                if (content.bytesRead != line.size || content.digest != line.digest) {
                    changed(finding.path);
                } else {
                    ++counts_.checked;
                }
            } else if (finding.kind == PendingFinding::Kind::changed) {
                changed(finding.path);
            } else {
                ++counts_.checked;
                ++counts_.extra;
                sink_.found(Finding::extra, finding.path);
            }
        }
    }

    void changed(std::string_view path) {
        ++counts_.checked;
        ++counts_.changed;
        sink_.found(Finding::changed, path);
    }

    // `name` is a full path below the mod directory (or the directory itself).
    void giveUp(std::string_view name, const Exception& failure) {
        std::string relative = makeRelative(name, [this] { return dir_; });
        if (relative == ".") relative.clear();
        // A '\\' in a POSIX name is no separator: no line lies at or below that name.
        const bool holdable =
            nativePathStyle == PathStyle::windows || relative.find('\\') == std::string::npos;
        if (nativePathStyle == PathStyle::posix) {
            for (char& c : relative) {
                if (c == '/') c = '\\';
            }
        }
        ++counts_.unreadable;
        sink_.failed(readFailureText(name, failure));
        sink_.found(Finding::unreadable, relative);
        // Nothing at or below what could not be read is reported missing: it was not seen.
        if (!holdable) return;
        for (const std::uint32_t line : manifest_.within(relative)) hidden_[line] = true;
    }

    const PinnedDirectory* pinned_;
    std::string dir_;
    const Manifest& manifest_;
    FindingSink& sink_;
    MatchMarks seen_;
    // The lines at or below what could not be read: not seen, so not missing.
    std::vector<bool> hidden_ = std::vector<bool>(manifest_.lines().size());
    VerifyCounts counts_;
};

}  // namespace

std::string_view findingName(Finding finding) noexcept {
    switch (finding) {
        case Finding::changed:
            return "changed";
        case Finding::missing:
            return "missing";
        case Finding::extra:
            return "extra";
        case Finding::unreadable:
            break;
    }
    return "unreadable";
}

std::string readFailureText(std::string_view name, const Exception& failure) {
    const auto* streamFailure = dynamic_cast<const ErrnoException*>(&failure);
    if (streamFailure == nullptr) return escapeForMessage(failure.message());
    return escapeForMessage(name) + ": cannot be read (" + errnoDescription(streamFailure->errorNumber()) +
           ")";
}

VerifyCounts verifyTree(std::string_view dir, const Manifest& manifest, FindingSink& sink) {
    return TreeCheck(nullptr, dir, manifest, sink).run();
}

VerifyCounts verifyTree(const ModDirectory& mod, std::string_view dir, const Manifest& manifest,
                        FindingSink& sink) {
    return TreeCheck(&mod.pinned(), dir, manifest, sink).run();
}

}  // namespace mm
