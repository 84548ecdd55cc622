#include "app/verifier.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/file_digest.h"
#include "app/listed_files.h"
#include "app/manifest_format.h"
#include "app/mod_directory.h"
#include "fs/errno_failure.h"
#include "text/escape.h"

namespace mm {
namespace {

class TreeCheck {
public:
    TreeCheck(const PinnedDirectory* pinned, std::string_view dir, const Manifest& manifest,
              FindingSink& sink)
        : pinned_(pinned),
          dir_(dir),
          manifest_(manifest),
          sink_(sink),
          seen_(manifest.lines().size()),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(readChunkSize)) {}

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
    void walk() {
        std::optional<PinnedDirectory> own;
        std::optional<ListedFiles> files;
        try {
            files.emplace(pinned_ != nullptr ? *pinned_ : own.emplace(dir_), dir_, ListedFiles::Deferred{});
        } catch (const Exception& failure) {
            giveUp(dir_, failure);
            return;
        }
        step(*files, &ListedFiles::start);
        while (!files->atEnd()) {
            void (ListedFiles::*next)() = &ListedFiles::advance;
            try {
                check(*files);
            } catch (const Exception& failure) {
                // The walk's own: the file's folder may not be searched.
                giveUp(files->failedPath(), failure);
                next = &ListedFiles::skipFailure;
            }
            step(*files, next);
        }
    }

    // Moves the walk on; each failure on the way is reported and skipped,
    // until the walk stands on a file again or is through.
    void step(ListedFiles& files, void (ListedFiles::*move)()) {
        while (true) {
            try {
                (files.*move)();
                return;
            } catch (const Exception& failure) {
                giveUp(files.failedPath(), failure);
            }
            move = &ListedFiles::skipFailure;
        }
    }

    void check(ListedFiles& files) {
        const std::size_t at = manifest_.match(files.listedPath(), seen_);
        // A line that another file has matched is not this one's.
        if (at == Manifest::npos || seen_[at]) {
            try {
                if (!files.describeCurrent()) return;  // gone since the listing
            } catch (const Exception& failure) {
                if (files.walkFailed()) throw;
                giveUp(files.entry().name(), failure);
                return;
            }
            ++counts_.checked;
            ++counts_.extra;
            sink_.found(Finding::extra, files.listedPath());
            return;
        }
        File input;
        try {
            files.openCurrent(input);
        } catch (const Exception& failure) {
            if (files.walkFailed()) throw;
            seen_[at] = true;
            giveUp(files.entry().name(), failure);
            return;
        }
        seen_[at] = true;
        const ManifestLine& line = manifest_.lines()[at];
        // A size that differs already tells; the content is not read then.
        bool same = files.entry().size() == line.size;
        if (same) {
            FileDigest content;
            try {
                content = digestFile(input, std::span(buffer_.get(), readChunkSize));
            } catch (const Exception& failure) {
                giveUp(files.entry().name(), failure);
                return;
            }
            // What the read delivered counts, not what the listing said.
            same = content.bytesRead == line.size && content.digest == line.digest;
        }
        ++counts_.checked;
        if (!same) {
            ++counts_.changed;
            sink_.found(Finding::changed, files.listedPath());
        }
    }

    // `name` is a full path below the mod directory (or the directory itself).
    void giveUp(std::string_view name, const Exception& failure) {
        std::string relative = makeRelative(name, [this] { return dir_; });
        if (relative == ".") relative.clear();
        if (nativePathStyle == PathStyle::posix) {
            for (char& c : relative) {
                if (c == '/') c = '\\';
            }
        }
        ++counts_.unreadable;
        sink_.failed(readFailureText(name, failure));
        sink_.found(Finding::unreadable, relative);
        // Nothing at or below what could not be read is reported missing: it was not seen.
        for (const std::uint32_t line : manifest_.within(relative)) hidden_[line] = true;
    }

    const PinnedDirectory* pinned_;
    std::string dir_;
    const Manifest& manifest_;
    FindingSink& sink_;
    MatchMarks seen_;
    std::unique_ptr<std::uint8_t[]> buffer_;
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
