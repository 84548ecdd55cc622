// The C interface: what it is given checked, the runs of both programs made
// (mod_runs.h), and every way they end given as a status.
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
#include "failure/failure.h"
#include "fs/file.h"
#include "lib/check_request.h"
#include "text/escape.h"
#include "text/utf.h"

#ifndef MM_VERSION
#define MM_VERSION "unknown"
#endif

struct mm_result {
    std::string message;
    mm_counts counts{};
    int exitStatus = 0;
};

struct mm_manifest {
    mm::Manifest lines;
    std::size_t next = 0;
    mm::ManifestLine current;  // what the last line handed out points into
};

namespace mm {
namespace {

mm_status statusOf(RunStatus status) noexcept {
    switch (status) {
        case RunStatus::done:
            return MM_OK;
        case RunStatus::passedOver:
            return MM_PASSED_OVER;
        case RunStatus::notAMod:
            return MM_NOT_A_MOD;
        case RunStatus::failed:
            return MM_FAILED;
        case RunStatus::differs:
            return MM_DIFFERS;
        case RunStatus::unchecked:
            return MM_UNCHECKED;
        case RunStatus::cancelled:
            return MM_CANCELLED;
        case RunStatus::noMemory:
            return MM_NO_MEMORY;
        case RunStatus::unexpected:
            break;
    }
    return MM_UNEXPECTED;
}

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
    result->counts = mm_counts{};
    result->exitStatus = 0;
}

// A path the interface takes: there, and UTF-8. `troubleStatus`: the
// program's exit status for what it cannot do.
mm_status badPath(const char* path, std::string_view what, int troubleStatus, mm_result* result) {
    if (path != nullptr && isValidUtf8(path)) return MM_OK;
    if (result != nullptr) {
        result->message = path == nullptr
                              ? "no " + std::string(what) + " given"
                              : escapeForMessage(path) + ": the " + std::string(what) + " is not valid UTF-8";
        result->exitStatus = troubleStatus;
    }
    return MM_BAD_ARGUMENT;
}

mm_status keep(const RunOutcome& outcome, mm_result* result) {
    if (result != nullptr) {
        result->message = outcome.message;
        result->counts.files = outcome.counts.checked;
        result->counts.changed = outcome.counts.changed;
        result->counts.missing = outcome.counts.missing;
        result->counts.extra = outcome.counts.extra;
        result->counts.unreadable = outcome.counts.unreadable;
        result->exitStatus = outcome.exitStatus;
    }
    return statusOf(outcome.status);
}

// The options a call was given, if any: refused below the size this
// library knows, members past that being its own.
mm_status badOptions(const mm_options* options, int troubleStatus, mm_result* result) {
    if (options == nullptr || options->size >= sizeof(mm_options)) return MM_OK;
    if (result != nullptr) {
        result->message = "the options' size is below this library's";
        result->exitStatus = troubleStatus;
    }
    return MM_BAD_ARGUMENT;
}

// The caller's progress callback as a run's watcher.
std::optional<ProgressWatch> watchOf(const mm_options* options) {
    if (options == nullptr || options->progress == nullptr) return std::nullopt;
    const mm_progress_fn progress = options->progress;
    void* const context = options->context;
    return ProgressWatch(
        [progress, context](const ProgressFigures& figures) {
            mm_progress told{};
            told.size = sizeof told;
            told.files_done = figures.filesDone;
            told.bytes_done = figures.bytesDone;
            told.bytes_expected = figures.bytesExpected;
            // The watch's own string, NUL-ended, holds a path that has data.
            told.path = figures.path.data();
            told.path_size = figures.path.size();
            return progress(context, &told) == 0;
        },
        std::chrono::milliseconds(options->progress_interval_ms));
}

// The caller's finding callback as a check's sink: the reason a program
// says before an unreadable finding goes with it.
class CallbackFindings final : public FindingSink {
public:
    CallbackFindings(mm_finding_fn finding, void* context) : finding_(finding), context_(context) {}

    void found(Finding kind, std::string_view path) override {
        std::string reason = std::exchange(reason_, std::string());
        if (finding_ == nullptr) return;
        const std::string raw(path);
        const std::string shown = escapeForMessage(path);
        mm_finding told{};
        told.kind = kindOf(kind);
        told.path = raw.c_str();
        told.path_size = raw.size();
        told.shown = shown.c_str();
        told.reason = kind == Finding::unreadable ? reason.c_str() : nullptr;
        if (finding_(context_, &told) != 0) throw StopRun{};
    }
    void failed(std::string_view message) override { reason_.assign(message); }

private:
    static mm_finding_kind kindOf(Finding kind) noexcept {
        switch (kind) {
            case Finding::changed:
                return MM_CHANGED;
            case Finding::missing:
                return MM_MISSING;
            case Finding::extra:
                return MM_EXTRA;
            case Finding::unreadable:
                break;
        }
        return MM_UNREADABLE;
    }

    mm_finding_fn finding_;
    void* context_;
    std::string reason_;
};

}  // namespace
}  // namespace mm

extern "C" {

mm_status mm_version(const char** version) {
    if (version == nullptr) return MM_BAD_ARGUMENT;
    *version = MM_VERSION;
    return MM_OK;
}

mm_status mm_status_name(mm_status status, const char** name) {
    if (name == nullptr) return MM_BAD_ARGUMENT;
    static const char* const names[] = {"MM_OK",           "MM_PASSED_OVER", "MM_NOT_A_MOD", "MM_FAILED",
                                        "MM_DIFFERS",      "MM_UNCHECKED",   "MM_CANCELLED", "MM_END",
                                        "MM_BAD_ARGUMENT", "MM_NO_MEMORY",   "MM_UNEXPECTED"};
    const auto index = static_cast<std::size_t>(status);
    if (index >= std::size(names)) return MM_BAD_ARGUMENT;
    *name = names[index];
    return MM_OK;
}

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
    *counts = result->counts;
    return MM_OK;
}

mm_status mm_result_exit_status(const mm_result* result, int* exitStatus) {
    if (result == nullptr || exitStatus == nullptr) return MM_BAD_ARGUMENT;
    *exitStatus = result->exitStatus;
    return MM_OK;
}

mm_status mm_write_manifest(const char* directory, const mm_options* options, mm_result* result) {
    mm::clear(result);
    return mm::shielded(result, [&] {
        if (const mm_status bad = mm::badPath(directory, "directory", 1, result)) return bad;
        if (const mm_status bad = mm::badOptions(options, 1, result)) return bad;
        std::optional<mm::ProgressWatch> watch = mm::watchOf(options);
        return mm::keep(mm::writeMod(directory, watch ? &*watch : nullptr), result);
    });
}

mm_status mm_verify(const char* directory, const mm_options* options, mm_result* result) {
    mm::clear(result);
    return mm::shielded(result, [&] {
        if (const mm_status bad = mm::badPath(directory, "directory", 2, result)) return bad;
        if (const mm_status bad = mm::badOptions(options, 2, result)) return bad;
        std::optional<mm::ProgressWatch> watch = mm::watchOf(options);
        mm::CheckRequest request;
        std::string refusal;
        if (mm::checkRequestOf(options, request, refusal) != MM_OK) {
            if (result != nullptr) {
                result->message = std::move(refusal);
                result->exitStatus = 2;
            }
            return MM_BAD_ARGUMENT;
        }
        mm::CallbackFindings findings(options != nullptr ? options->finding : nullptr,
                                      options != nullptr ? options->context : nullptr);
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
        } catch (const mm::ErrnoException& failure) {
            if (result != nullptr) result->message = mm::readFailureText(path, failure);
            return MM_FAILED;
        } catch (const mm::Exception& failure) {
            if (result != nullptr) result->message = mm::escapeForMessage(failure.message());
            return MM_FAILED;
        }
        *manifest = opened.release();
        return MM_OK;
    });
}

mm_status mm_manifest_next(mm_manifest* manifest, mm_manifest_line* line) {
    if (manifest == nullptr || line == nullptr) return MM_BAD_ARGUMENT;
    return mm::shielded(nullptr, [&] {
        const mm::ManifestLines& lines = manifest->lines.lines();
        if (manifest->next >= lines.size()) return MM_END;
        mm::ManifestLine& at = manifest->current;
        lines.pathInto(manifest->next, at.path);
        at.size = lines.fileSize(manifest->next);
        at.digest = lines.digest(manifest->next);
        ++manifest->next;
        line->path = at.path.c_str();
        line->path_size = at.path.size();
        line->size = at.size;
        std::memcpy(line->digest, at.digest.data(), sizeof line->digest);
        const std::string hex = mm::hexText(at.digest);
        std::memcpy(line->digest_hex, hex.c_str(), sizeof line->digest_hex);
        return MM_OK;
    });
}

mm_status mm_manifest_close(mm_manifest* manifest) {
    delete manifest;
    return MM_OK;
}

mm_status mm_hash_file(const char* path, mm_manifest_line* line, mm_result* result) {
    mm::clear(result);
    if (line == nullptr) return MM_BAD_ARGUMENT;
    return mm::shielded(result, [&] {
        if (const mm_status bad = mm::badPath(path, "file's path", 1, result)) return bad;
        mm::ManifestLine hashed;
        try {
            hashed = mm::hashOneFile(path);
        } catch (const mm::Exception& failure) {
            if (result != nullptr) {
                result->message = failure.message();
                result->exitStatus = 1;
            }
            return MM_FAILED;
        }
        // The name is the end of the caller's own path, NUL and all.
        const std::size_t length = std::strlen(path);
        line->path = path + (length - hashed.path.size());
        line->path_size = hashed.path.size();
        line->size = hashed.size;
        std::memcpy(line->digest, hashed.digest.data(), sizeof line->digest);
        const std::string hex = mm::hexText(hashed.digest);
        std::memcpy(line->digest_hex, hex.c_str(), sizeof line->digest_hex);
        return MM_OK;
    });
}

}  // extern "C"
