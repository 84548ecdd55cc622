// The C interface: what it is given checked (its structures by their sizes,
// sized.h), the runs of both programs made (mod_runs.h), and every way they
// end given as a status.
#include "modmanifest.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/manifest_reader.h"
#include "app/one_file.h"
#include "app/progress.h"
#include "digest/hex.h"
#include "digest/sha256_choice.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "app/mod_runs.h"
#include "app/vocabulary.h"
#include "lib/check_request.h"
#include "lib/refusal.h"
#include "lib/result.h"
#include "lib/sized.h"
#include "text/escape.h"
#include "text/utf.h"

// The header's version is the one the build was made as.
static_assert(std::string_view(MM_VERSION) == MM_BUILT_VERSION);
static_assert(MM_VERSION_NUMBER ==
              MM_BUILT_VERSION_MAJOR * 10000 + MM_BUILT_VERSION_MINOR * 100 + MM_BUILT_VERSION_PATCH);

struct mm_manifest {
    mm::Manifest lines;
    std::size_t next = 0;
    mm::ManifestLine current;  // what the last line handed out points into
};

namespace mm {
namespace {

// Each run's status is the library's of the same value (app/vocabulary.h).
mm_status statusOf(RunStatus status) noexcept { return static_cast<mm_status>(status); }

// Runs `body`, whose own outcomes are statuses; whatever it raises besides
// becomes one too, with its message where there is a result to hold it.
template <class Body>
mm_status shielded(mm_result* result, const Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MM_NO_MEMORY;
    } catch (const std::exception& failure) {
        if (result != nullptr) {
            try {
                result->message = failure.what();
            } catch (...) {
                result->message.clear();
            }
        }
        return MM_UNEXPECTED;
    } catch (...) {
        return MM_UNEXPECTED;
    }
}

void clear(mm_result* result) noexcept {
    if (result == nullptr) return;
    result->message.clear();
    result->counts = toldWhole<mm_counts>();
    result->exitStatus = 0;
    result->errorKind = MM_ERROR_NONE;
    result->systemError = 0;
    result->errorPath.reset();
    result->findings.clear();
    result->heldPath.clear();
}

}  // namespace

mm_status refuse(mm_result* result, std::string message, int troubleStatus) noexcept {
    clear(result);
    if (result != nullptr) {
        result->message = std::move(message);
        result->exitStatus = troubleStatus;
    }
    return MM_BAD_ARGUMENT;
}

namespace {

// A path the interface takes: there, and one the system can be given.
// `troubleStatus`: the program's exit status for what it cannot do.
mm_status badPath(const char* path, std::string_view what, int troubleStatus, mm_result* result) {
    if (path != nullptr && nameable(path)) return MM_OK;
    return refuse(result,
                  path == nullptr
                      ? "no " + std::string(what) + " given"
                      : escapeForMessage(path) + ": the " + std::string(what) + " is not valid UTF-8",
                  troubleStatus);
}

// The options of a call as this build knows them; a NULL one is all absent.
// Refused: a size below 1.0's.
mm_status takeOptions(const mm_options* given, mm_options& options, int troubleStatus, mm_result* result) {
    options = toldWhole<mm_options>();
    if (given == nullptr) return MM_OK;
    if (const std::optional<mm_options> taken = takenIn(*given)) {
        options = *taken;
        return MM_OK;
    }
    return refuse(result,
                  "mm_options.size is " + std::to_string(given->size) + ", below the " +
                      std::to_string(FirstSize<mm_options>::value) + " of 1.0: set it to sizeof(mm_options)",
                  troubleStatus);
}

mm_status keep(const RunOutcome& outcome, mm_result* result) {
    if (result != nullptr) {
        result->message = outcome.message;
        result->counts.files_written = outcome.filesWritten;
        result->counts.checked = outcome.counts.checked;
        result->counts.changed = outcome.counts.changed;
        result->counts.missing = outcome.counts.missing;
        result->counts.extra = outcome.counts.extra;
        result->counts.unreadable = outcome.counts.unreadable;
        result->exitStatus = outcome.exitStatus;
        if (outcome.status == RunStatus::failed || outcome.status == RunStatus::unchecked)
            keepFailure(outcome.error, *result);
    }
    return statusOf(outcome.status);
}

// The caller's progress callback as a run's watcher.
std::optional<ProgressWatch> watchOf(const mm_options& options) {
    if (options.progress == nullptr) return std::nullopt;
    const mm_progress_fn progress = options.progress;
    void* const context = options.context;
    return ProgressWatch(
        [progress, context](const ProgressFigures& figures) {
            mm_progress told = toldWhole<mm_progress>();
            told.files_done = figures.filesDone;
            told.bytes_done = figures.bytesDone;
            told.bytes_expected = figures.bytesExpected;
            // The watch's own string, NUL-ended, holds a path that has data.
            told.path = figures.path.data();
            told.path_size = figures.path.size();
            return progress(context, &told) == 0;
        },
        std::chrono::milliseconds(options.progress_interval_ms));
}

// The caller's finding callback as a check's sink; each finding kept in
// `keptIn` too, if given.
class CallbackFindings final : public FindingSink {
public:
    CallbackFindings(mm_finding_fn finding, void* context, std::vector<KeptFinding>* keptIn)
        : finding_(finding), context_(context), keptIn_(keptIn) {}

    void found(Finding kind, std::string_view path, const ReadFailure* why) override {
        if (finding_ == nullptr && keptIn_ == nullptr) return;
        KeptFinding made;
        KeptFinding& kept = keptIn_ != nullptr ? keptIn_->emplace_back() : made;
        kept.kind = static_cast<mm_finding_kind>(kind);
        kept.path.assign(path);
        kept.shown = escapeForMessage(path);
        if (why != nullptr) {
            kept.reason = why->message;
            kept.errorKind = static_cast<mm_error_kind>(why->facts.kind);
            kept.systemError = why->facts.systemError;
        }
        if (finding_ == nullptr) return;
        const mm_finding told = toldFinding(kept);
        if (finding_(context_, &told) != 0) throw StopRun{};
    }

private:
    mm_finding_fn finding_;
    void* context_;
    std::vector<KeptFinding>* keptIn_;
};

// `line` as mm_manifest_line tells it, into the caller's `out`, its path
// the NUL-ended `path`, which holds line.path's bytes.
void handOut(const ManifestLine& line, const char* path, mm_manifest_line* out) {
    mm_manifest_line told = toldWhole<mm_manifest_line>();
    told.path = path;
    told.path_size = line.path.size();
    told.file_size = line.size;
    std::memcpy(told.digest, line.digest.data(), sizeof told.digest);
    const std::string hex = hexText(line.digest);
    std::memcpy(told.digest_hex, hex.c_str(), sizeof told.digest_hex);
    handedOut(told, out);
}

constexpr Word unknownStatus{0, "MM_UNKNOWN", "unknown status"};

const Word& said(mm_status status) noexcept {
    const Word* word = wordOf(statusWords, static_cast<int>(status));
    return word != nullptr ? *word : unknownStatus;
}

}  // namespace
}  // namespace mm

extern "C" {

const char* mm_version(void) { return MM_BUILT_VERSION; }

int mm_version_number(void) { return MM_VERSION_NUMBER; }

const char* mm_status_name(mm_status status) { return mm::said(status).name.data(); }

const char* mm_status_text(mm_status status) { return mm::said(status).text.data(); }

const char* mm_compressions(void) { return mm::sha256Compressions().data(); }

mm_status mm_result_new(mm_result** result) {
    if (result == nullptr) return MM_BAD_ARGUMENT;
    *result = new (std::nothrow) mm_result;
    return *result == nullptr ? MM_NO_MEMORY : MM_OK;
}

mm_status mm_result_free(mm_result* result) {
    delete result;
    return MM_OK;
}

mm_status mm_result_message(const mm_result* result, const char** message) {
    if (result == nullptr || message == nullptr) return MM_BAD_ARGUMENT;
    *message = result->message.c_str();
    return MM_OK;
}

mm_status mm_result_counts(const mm_result* result, mm_counts* counts) {
    if (result == nullptr || counts == nullptr) return MM_BAD_ARGUMENT;
    return mm::handedOut(result->counts, counts) ? MM_OK : MM_BAD_ARGUMENT;
}

mm_status mm_result_exit_status(const mm_result* result, int* exitStatus) {
    if (result == nullptr || exitStatus == nullptr) return MM_BAD_ARGUMENT;
    *exitStatus = result->exitStatus;
    return MM_OK;
}

mm_status mm_write_manifest(const char* directory, const mm_options* given, mm_result* result) {
    mm::clear(result);
    return mm::shielded(result, [&] {
        mm_options options;
        if (const mm_status bad = mm::takeOptions(given, options, 1, result)) return bad;
        if (const mm_status bad = mm::badPath(directory, "directory", 1, result)) return bad;
        std::optional<mm::ProgressWatch> watch = mm::watchOf(options);
        return mm::keep(mm::writeMod(directory, watch ? &*watch : nullptr), result);
    });
}

mm_status mm_verify(const char* directory, const mm_options* given, mm_result* result) {
    mm::clear(result);
    return mm::shielded(result, [&] {
        mm_options options;
        if (const mm_status bad = mm::takeOptions(given, options, 2, result)) return bad;
        if (const mm_status bad = mm::badPath(directory, "directory", 2, result)) return bad;
        std::optional<mm::ProgressWatch> watch = mm::watchOf(options);
        mm::CheckRequest request;
        std::string refusal;
        if (mm::checkRequestOf(&options, request, refusal) != MM_OK)
            return mm::refuse(result, std::move(refusal), 2);
        mm::CallbackFindings findings(
            options.finding, options.context,
            options.keep_findings != 0 && result != nullptr ? &result->findings : nullptr);
        return mm::keep(mm::checkMod(directory, findings, watch ? &*watch : nullptr, request), result);
    });
}

mm_status mm_manifest_open(const char* path, mm_manifest** manifest, mm_result* result) {
    mm::clear(result);
    if (manifest == nullptr) return MM_BAD_ARGUMENT;
    *manifest = nullptr;
    return mm::shielded(result, [&] {
        if (const mm_status bad = mm::badPath(path, "manifest's path", 2, result)) return bad;
        auto opened = std::make_unique<mm_manifest>();
        try {
            opened->lines = mm::readManifest(path);
        } catch (const mm::Exception& failure) {
            if (result != nullptr) {
                mm::ReadFailure why = mm::readFailure(path, failure);
                result->message = std::move(why.message);
                mm::keepFailure(why.facts, *result);
            }
            return MM_FAILED;
        }
        *manifest = opened.release();
        return MM_OK;
    });
}

mm_status mm_manifest_next(mm_manifest* manifest, mm_manifest_line* line) {
    if (manifest == nullptr || line == nullptr || !mm::sizeAccepted(*line)) return MM_BAD_ARGUMENT;
    return mm::shielded(nullptr, [&] {
        const mm::ManifestLines& lines = manifest->lines.lines();
        if (manifest->next >= lines.size()) return MM_END;
        mm::ManifestLine& at = manifest->current;
        lines.pathInto(manifest->next, at.path);
        at.size = lines.fileSize(manifest->next);
        at.digest = lines.digest(manifest->next);
        ++manifest->next;
        mm::handOut(at, at.path.c_str(), line);
        return MM_OK;
    });
}

mm_status mm_manifest_close(mm_manifest* manifest) {
    delete manifest;
    return MM_OK;
}

mm_status mm_hash_file(const char* path, mm_manifest_line* line, mm_result* result) {
    mm::clear(result);
    if (line == nullptr || !mm::sizeAccepted(*line)) return MM_BAD_ARGUMENT;
    return mm::shielded(result, [&] {
        if (const mm_status bad = mm::badPath(path, "file's path", 1, result)) return bad;
        mm::ManifestLine hashed;
        try {
            hashed = mm::hashOneFile(path);
        } catch (const mm::Exception& failure) {
            if (result != nullptr) {
                result->message = failure.message();
                result->exitStatus = 1;
                mm::FailureFacts facts = mm::factsOf(failure);
                if (facts.path.empty()) facts.path = path;
                mm::keepFailure(facts, *result);
            }
            return MM_FAILED;
        }
        // The name is the end of the caller's own path, NUL and all.
        mm::handOut(hashed, path + (std::strlen(path) - hashed.path.size()), line);
        return MM_OK;
    });
}

}  // extern "C"
