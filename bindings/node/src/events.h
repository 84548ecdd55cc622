// What a call running on libuv's pool hands to the main thread: its
// progress, its findings and, last, its outcome, all through one
// thread-safe function, so JavaScript sees them in the order they happened
// and the outcome after everything else.
#pragma once

#include <modmanifest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <napi.h>

namespace mmnode {

struct ProgressEvent {
    std::uint64_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesExpected = 0;
    std::optional<std::string> path;  // manifest form; none at the start and the end
};

struct FindingEvent {
    int kind = 0;
    std::string path;  // manifest form, the manifest's own bytes
    std::string shown;
    std::optional<std::string> reason;
    int errorKind = 0;
    int systemError = 0;
};

struct ManifestCloser {
    void operator()(mm_manifest* manifest) const noexcept { mm_manifest_close(manifest); }
};
using ManifestHandle = std::unique_ptr<mm_manifest, ManifestCloser>;

struct LineData {
    std::string path;
    std::uint64_t size = 0;
    std::string digest;  // 64 lowercase hex digits
};

// How a call ended, as the C interface told it.
struct Outcome {
    mm_status status = MM_OK;
    int exitStatus = 0;
    std::string message;
    mm_counts counts{};
    int errorKind = 0;
    int systemError = 0;
    std::optional<std::string> errorPath;
    std::optional<LineData> line;  // hashFile
    ManifestHandle manifest;       // openManifest
};

using Event = std::variant<ProgressEvent, FindingEvent, Outcome>;

// The names JavaScript sees for the library's kinds of failure.
const char* errorKindName(int kind) noexcept;

// The event as the JavaScript callback takes it: (type, value).
void deliver(Napi::Env env, Napi::Function callback, Event& event);

// A path as the caller gave it: a string (taken as UTF-8) or a Buffer (its
// bytes as they are). Throws a TypeError for anything else, and for a NUL
// inside, which would silently cut the path short.
std::string pathArgument(const Napi::Value& value, const char* what);

}  // namespace mmnode
