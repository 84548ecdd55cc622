// The check of one mod directory's tree against its manifest: each file the
// writer would list is looked up, its size compared, its content digested.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/manifest_reader.h"
#include "app/vocabulary.h"
#include "fs/file.h"

namespace mm {

// The finding's name as the output shows it.
std::string_view findingName(Finding finding) noexcept;

// A failure as a caller may act on it: its kind, the system's number for it
// (0 if none), and the path it concerns, its own bytes (empty if none).
struct FailureFacts {
    ErrorKind kind = ErrorKind::none;
    int systemError = 0;
    std::string path;
};

FailureFacts factsOf(const Exception& failure);

// Why something could not be read: the complete message, as
// readFailureText makes it, and the failure as data.
struct ReadFailure {
    std::string message;
    FailureFacts facts;
};

// Where the findings of a check go, in the order they are made.
class FindingSink {
public:
    virtual ~FindingSink() = default;
    // `path` is relative, in manifest form ('\'), its own bytes; empty for
    // the mod directory itself. `why` is there for an unreadable finding
    // alone.
    virtual void found(Finding finding, std::string_view path, const ReadFailure* why) = 0;
};

struct VerifyCounts {
    std::uint64_t checked = 0;  // files met on disk (readable or not) and listed files missing
    std::uint64_t changed = 0;
    std::uint64_t missing = 0;
    std::uint64_t extra = 0;
    std::uint64_t unreadable = 0;

    bool matches() const noexcept { return changed + missing + extra + unreadable == 0; }
};

// The message for what could not be read: the stream's own texts do not all
// name the file, so this one does, escaped.
std::string readFailureText(std::string_view name, const Exception& failure);
// The same failure as data: the path it concerns, what that message names.
ReadFailure readFailure(std::string_view name, const Exception& failure);

class ModDirectory;
class ProgressWatch;
// `mod` is opened already, `dir` its absolute path. What cannot be read is a
// finding, never a failure that ends the check. `watch`, if any, is told the
// files met and the bytes read against the bytes the manifest lists, and may
// stop the check (StopRun), as may the sink. `manifestFile`, if known, is the
// identity of the manifest's file: a link to it is unreadable.
VerifyCounts verifyTree(const ModDirectory& mod, std::string_view dir, const Manifest& manifest,
                        FindingSink& sink, ProgressWatch* watch = nullptr,
                        std::optional<FileIdentity> manifestFile = std::nullopt);

// The same for the files at `paths` alone, listed paths as a line holds them
// ('\' between components), each checked once in the order given: only they
// are opened and read, and nothing outside them is reported. A path listed
// but not there is missing, one there but not listed extra; one neither
// listed nor a file there, or one never listed ("mod.manifest"), gives nothing.
VerifyCounts verifyPaths(const ModDirectory& mod, std::string_view dir, const Manifest& manifest,
                         std::span<const std::string> paths, FindingSink& sink,
                         ProgressWatch* watch = nullptr,
                         std::optional<FileIdentity> manifestFile = std::nullopt);

}  // namespace mm
