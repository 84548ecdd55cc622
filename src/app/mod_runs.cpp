#include "app/mod_runs.h"

#include <cerrno>
#include <exception>
#include <new>
#include <optional>

#include "app/manifest.h"
#include "app/manifest_reader.h"
#include "app/mod_directory.h"
#include "app/progress.h"
#include "app/uncaught.h"
#include "failure/failure.h"
#include "fs/current_directory.h"
#include "fs/file.h"
#include "fs/path_query.h"
#include "path/path.h"
#include "text/escape.h"

namespace mm {
namespace {

constexpr int writerFailed = writerExit::failed;
constexpr int checkDiffers = verifierExit::differs;
constexpr int checkTrouble = verifierExit::trouble;

RunOutcome outcome(RunStatus status, std::string message, int exitStatus) {
    RunOutcome made;
    made.status = status;
    made.message = std::move(message);
    made.exitStatus = exitStatus;
    return made;
}

RunOutcome lines(RunOutcome made, std::uint64_t written) {
    made.filesWritten = written;
    return made;
}

RunOutcome failedOn(RunStatus status, std::string message, int exitStatus, FailureFacts error) {
    RunOutcome made = outcome(status, std::move(message), exitStatus);
    made.error = std::move(error);
    return made;
}

// The findings on their way to the caller's sink, the first unreadable
// one's failure kept for the run's outcome.
class FirstUnreadable final : public FindingSink {
public:
    explicit FirstUnreadable(FindingSink& sink) noexcept : sink_(sink) {}
    void found(Finding finding, std::string_view path, const ReadFailure* why) override {
        if (why != nullptr && !first_) first_ = why->facts;
        sink_.found(finding, path, why);
    }
    FailureFacts first() const { return first_.value_or(FailureFacts{}); }

private:
    FindingSink& sink_;
    std::optional<FailureFacts> first_;
};

// Whether a file opened twice is the same, unchanged in size and times, as
// far as both opens could tell.
bool isSameFile(const OpenedFile& before, const OpenedFile& after) {
    if (before.identity && after.identity && *before.identity != *after.identity) return false;
    if (!before.described || !after.described) return true;
    return before.size == after.size && before.lastWritten == after.lastWritten &&
           before.changed == after.changed;
}

// The summary line of a check, as the verifier prints it unless --quiet.
std::string summaryOf(std::string_view argument, const VerifyCounts& counts) {
    std::string line = escapeForMessage(argument);
    line += ": " + std::to_string(counts.checked) + (counts.checked == 1 ? " file" : " files") + " checked, ";
    line += std::to_string(counts.changed) + " changed, " + std::to_string(counts.missing) + " missing, ";
    line += std::to_string(counts.extra) + " extra, " + std::to_string(counts.unreadable) + " unreadable";
    if (counts.matches()) line += "; OK";
    return line;
}

RunOutcome unreadableManifest(std::string_view name, const Exception& failure) {
    ReadFailure why = readFailure(name, failure);
    return failedOn(RunStatus::unchecked, std::move(why.message), checkTrouble, std::move(why.facts));
}

// What no handler of the run's own failures took: as the programs report it
// when it escapes them.
template <class Run>
RunOutcome guarded(int unexpectedStatus, const Run& run) noexcept {
    try {
        try {
            return run();
        } catch (const StopRun&) {
            return outcome(RunStatus::cancelled, std::string(), unexpectedStatus);
        } catch (const Exception& failure) {
            return outcome(RunStatus::unexpected, describeUncaughtFailure(failure), unexpectedStatus);
        } catch (const std::bad_alloc& failure) {
            return outcome(RunStatus::noMemory, describeUncaughtFailure("std::bad_alloc", failure.what()),
                           unexpectedStatus);
        } catch (const std::exception& failure) {
            return outcome(RunStatus::unexpected, describeUncaughtFailure("std::exception", failure.what()),
                           unexpectedStatus);
        } catch (...) {
            return outcome(RunStatus::unexpected, describeUncaughtFailure("unknown failure", "(no message)"),
                           unexpectedStatus);
        }
    } catch (...) {
        // Not even the report could be made.
        RunOutcome bare;
        bare.status = RunStatus::noMemory;
        bare.exitStatus = unexpectedStatus;
        return bare;
    }
}

}  // namespace

RunOutcome writeMod(std::string_view argument, ProgressWatch* watch) noexcept {
    return guarded(writerFailed, [&] {
        // Only the failures of examining, resolving and writing one directory
        // are the writer's to report; the second attribute query's is not.
        try {
            const PathStatus named = queryPath(argument);
            if (!named.exists()) {
                // Only "nothing there" is passed over: a path that cannot be
                // searched, for one, may well name a mod.
                if (named.namesNothing()) return outcome(RunStatus::passedOver, std::string(), 0);
                named.raise();
            }
        } catch (const Exception& failure) {
            return failedOn(RunStatus::failed, failure.message(), writerFailed, factsOf(failure));
        }
        const PathStatus status = queryPath(argument);
        if (!status.exists()) status.raise();
        if (!status.isDirectory()) return outcome(RunStatus::passedOver, std::string(), 0);
        std::uint64_t written = 0;
        try {
            const ModDirectory mod(argument);
            if (!mod.isMarked()) return outcome(RunStatus::notAMod, "missing mod.ini", 0);
            generateManifest(mod, makeAbsolute(argument, currentDirectory), watch, &written);
            return lines(outcome(RunStatus::done, std::string(), 0), written);
        } catch (const Exception& failure) {
            // Scripts must see that a manifest is missing or incomplete.
            return lines(failedOn(RunStatus::failed, failure.message(), writerFailed, factsOf(failure)),
                         written);
        } catch (const StopRun&) {
            return lines(outcome(RunStatus::cancelled, std::string(), writerFailed), written);
        }
    });
}

RunOutcome checkMod(std::string_view argument, FindingSink& sink, ProgressWatch* watch,
                    const CheckRequest& request) noexcept {
    return guarded(checkTrouble, [&] {
        try {
            const std::string shown = escapeForMessage(argument);
            const PathStatus status = queryPath(argument);
            if (!status.exists()) status.raise();
            if (!status.isDirectory()) {
                return failedOn(RunStatus::unchecked, shown + ": not a directory", checkTrouble,
                                FailureFacts{ErrorKind::notADirectory, 0, std::string(argument)});
            }
            const ModDirectory mod(argument);
            if (!mod.isMarked()) {
                return outcome(RunStatus::notAMod, shown + ": not a mod directory (it holds no mod.ini)",
                               checkTrouble);
            }
            const bool inMemory = request.manifestBytes.has_value();
            const std::string manifestName = request.manifestPath ? *request.manifestPath
                                             : inMemory           ? std::string(manifestBytesName)
                                                                  : ModDirectory::manifestFilePath(argument);
            // The mod's own manifest lies in the directory opened; another
            // is opened by its path.
            const auto openManifest = [&] {
                return request.manifestPath ? File(manifestName, "rb") : mod.openManifest(manifestName, "rb");
            };
            // A manifest being written, or written meanwhile, was read half
            // written, or the tree checked against lines it no longer holds.
            const auto changed = [&](ErrorKind kind) {
                return failedOn(
                    RunStatus::unchecked,
                    escapeForMessage(manifestName) + ": the manifest changed while it was checked",
                    checkTrouble, FailureFacts{kind, 0, manifestName});
            };
            std::optional<Manifest> manifest;
            OpenedFile read;
            // Opened again: what the manifest has become if it is no longer
            // the file read, of the same size and times, and not being
            // written (gone: changed); nothing if it is still that file, or
            // if it is in memory.
            const auto changeSinceRead = [&]() -> std::optional<ErrorKind> {
                if (inMemory) return std::nullopt;
                try {
                    File again = openManifest();
                    const bool writing = again.isBeingWritten();
                    const OpenedFile now = again.opened();
                    again.close();
                    if (writing) return ErrorKind::beingWritten;
                    if (!isSameFile(read, now)) return ErrorKind::changedWhileRead;
                    return std::nullopt;
                } catch (const ErrnoException& failure) {
                    if (failure.errorNumber().value == ENOENT) return ErrorKind::changedWhileRead;
                    throw;
                }
            };
            try {
                if (inMemory) {
                    try {
                        manifest.emplace(readManifest(*request.manifestBytes, manifestName));
                    } catch (const Exception& failure) {
                        // Bytes in memory are no path a failure could concern.
                        FailureFacts facts = factsOf(failure);
                        facts.path.clear();
                        return failedOn(RunStatus::unchecked, escapeForMessage(failure.message()),
                                        checkTrouble, std::move(facts));
                    }
                } else {
                    File input = openManifest();
                    if (input.isBeingWritten()) return changed(ErrorKind::beingWritten);
                    read = input.opened();
                    try {
                        manifest.emplace(readManifest(std::move(input), manifestName));
                    } catch (const Exception&) {
                        // A torn line of a write under way is no fault of the manifest's.
                        if (const auto now = changeSinceRead()) return changed(*now);
                        throw;
                    }
                    // Before any finding: none is made from lines read half written.
                    if (const auto now = changeSinceRead()) return changed(*now);
                }
            } catch (const ErrnoException& failure) {
                return unreadableManifest(manifestName, failure);
            }
            RunOutcome checked;
            FirstUnreadable findings(sink);
            const std::string dir = makeAbsolute(argument, currentDirectory);
            checked.counts = request.paths ? verifyPaths(mod, dir, *manifest, *request.paths, findings, watch,
                                                         read.identity)
                                           : verifyTree(mod, dir, *manifest, findings, watch, read.identity);
            try {
                if (const auto now = changeSinceRead()) return changed(*now);
            } catch (const ErrnoException& failure) {
                return unreadableManifest(manifestName, failure);
            }
            checked.walked = true;
            checked.message = summaryOf(argument, checked.counts);
            if (checked.counts.unreadable != 0) {
                checked.status = RunStatus::unchecked;
                checked.exitStatus = checkTrouble;
                checked.error = findings.first();
            } else if (!checked.counts.matches()) {
                checked.status = RunStatus::differs;
                checked.exitStatus = checkDiffers;
            }
            return checked;
        } catch (const Exception& failure) {
            return failedOn(RunStatus::unchecked, escapeForMessage(failure.message()), checkTrouble,
                            factsOf(failure));
        }
    });
}

}  // namespace mm
