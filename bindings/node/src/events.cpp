/*
 * Converts between the binding's C++ data and JavaScript values, all of it on the main thread. On
 * the way in, pathArgument checks and copies a path before a call is queued. On the way out,
 * deliver picks the converter for the event's type and calls the JavaScript function with the
 * event's name and the value built. Delivering an outcome also empties it, as an opened manifest
 * moves into its reader, so an event can be delivered only once.
 */
#include "events.h"

#include <array>
#include <cstring>

#include "reader.h"

namespace mmnode {
namespace {

// Sizes and counts past 2^53 bytes or files do not occur; a Number keeps
// the values plain to use.
Napi::Number number(Napi::Env env, std::uint64_t value) {
    return Napi::Number::New(env, static_cast<double>(value));
}

// A path in manifest form, as text (a byte that is no UTF-8 shown as U+FFFD)
// and as its own bytes, for a name that is not UTF-8.
void setPath(Napi::Object object, const char* text, const char* raw, const std::string& bytes) {
    // For the three bytes 61 FF 62 the text is "a", U+FFFD, "b", while the raw Buffer keeps the
    // bytes as they are. The Buffer has to be a copy, because the event is freed as soon as it has
    // been delivered.
    const Napi::Env env = object.Env();
    object.Set(text, Napi::String::New(env, bytes.data(), bytes.size()));
    object.Set(raw, Napi::Buffer<char>::Copy(env, bytes.data(), bytes.size()));
}

Napi::Value progressValue(Napi::Env env, const ProgressEvent& progress) {
    Napi::Object value = Napi::Object::New(env);
    value.Set("filesDone", number(env, progress.filesDone));
    value.Set("bytesDone", number(env, progress.bytesDone));
    value.Set("bytesExpected", number(env, progress.bytesExpected));
    if (progress.path) {
        value.Set("path", Napi::String::New(env, progress.path->data(), progress.path->size()));
    } else {
        // Set to null and not left out, so that the property is there in every progress value.
        value.Set("path", env.Null());
    }
    return value;
}

Napi::Value findingValue(Napi::Env env, const FindingEvent& finding) {
    // Indexed by the library's kind number, so the order matters: kind 2 gives "extra". A new name
    // belongs at the end, at the position of its number.
    static constexpr std::array<const char*, 4> kinds{"changed", "missing", "extra", "unreadable"};
    Napi::Object value = Napi::Object::New(env);
    if (finding.kind >= 0 && static_cast<std::size_t>(finding.kind) < kinds.size()) {
        value.Set("kind", kinds[static_cast<std::size_t>(finding.kind)]);
    } else {
        value.Set("kind", Napi::Number::New(env, finding.kind));  // a newer library's kind
    }
    setPath(value, "path", "rawPath", finding.path);
    value.Set("shown", finding.shown);
    value.Set("reason", finding.reason ? Napi::Value(Napi::String::New(env, *finding.reason)) : env.Null());
    // Kind 0 stands for no error, so a finding without one has neither code nor errno. An outcome
    // differs: it has both each time.
    if (finding.errorKind != 0) {
        value.Set("code", errorKindName(finding.errorKind));
        value.Set("errno", Napi::Number::New(env, finding.systemError));
    }
    return value;
}

Napi::Value lineValue(Napi::Env env, const LineData& line) {
    Napi::Object value = Napi::Object::New(env);
    setPath(value, "path", "rawPath", line.path);
    value.Set("size", number(env, line.size));
    value.Set("digest", line.digest);
    return value;
}

// The outcome is not const because its manifest is moved out below. The properties path, line and
// reader exist only when the call filled them, so JavaScript can test for their presence.
Napi::Value outcomeValue(Napi::Env env, Outcome& outcome) {
    Napi::Object value = Napi::Object::New(env);
    value.Set("status", mm_status_name(outcome.status));
    value.Set("failed", Napi::Boolean::New(env, MM_IS_ERROR(outcome.status)));
    value.Set("exitStatus", Napi::Number::New(env, outcome.exitStatus));
    value.Set("message", outcome.message);
    Napi::Object counts = Napi::Object::New(env);
    counts.Set("filesWritten", number(env, outcome.counts.files_written));
    counts.Set("checked", number(env, outcome.counts.checked));
    counts.Set("changed", number(env, outcome.counts.changed));
    counts.Set("missing", number(env, outcome.counts.missing));
    counts.Set("extra", number(env, outcome.counts.extra));
    counts.Set("unreadable", number(env, outcome.counts.unreadable));
    value.Set("counts", counts);
    // The code: the kind of failure where the library names one, otherwise
    // the status (a bad argument, memory, the unexpected).
    value.Set("code",
              outcome.errorKind != 0 ? errorKindName(outcome.errorKind) : mm_status_name(outcome.status));
    value.Set("errno", Napi::Number::New(env, outcome.systemError));
    if (outcome.errorPath) {
        setPath(value, "path", "rawPath", *outcome.errorPath);
    }
    if (outcome.line) value.Set("line", lineValue(env, *outcome.line));
    // From here the reader owns the open manifest, and the outcome's pointer is given up.
    if (outcome.manifest) value.Set("reader", ManifestReader::Wrap(env, std::move(outcome.manifest)));
    return value;
}

}  // namespace

// Maps the library's error number to its name by position: 3 gives MM_ERROR_DISK_FULL. Numbers
// outside the table, such as -1 or 12, become MM_ERROR_OTHER, so a kind unknown here still gets a
// usable code.
const char* errorKindName(int kind) noexcept {
    static constexpr std::array<const char*, 12> names{"MM_ERROR_NONE",
                                                       "MM_ERROR_NOT_FOUND",
                                                       "MM_ERROR_ACCESS_DENIED",
                                                       "MM_ERROR_DISK_FULL",
                                                       "MM_ERROR_NAME_REFUSED",
                                                       "MM_ERROR_CHANGED_WHILE_READ",
                                                       "MM_ERROR_TOO_MANY_OPEN_FILES",
                                                       "MM_ERROR_BEING_WRITTEN",
                                                       "MM_ERROR_MALFORMED_MANIFEST",
                                                       "MM_ERROR_NOT_A_DIRECTORY",
                                                       "MM_ERROR_IO",
                                                       "MM_ERROR_OTHER"};
    if (kind < 0 || static_cast<std::size_t>(kind) >= names.size()) return "MM_ERROR_OTHER";
    return names[static_cast<std::size_t>(kind)];
}

void deliver(Napi::Env env, Napi::Function callback, Event& event) {
    struct Visitor {
        Napi::Env env;
        Napi::Function callback;
        void operator()(const ProgressEvent& progress) const {
            callback.Call({Napi::String::New(env, "progress"), progressValue(env, progress)});
        }
        void operator()(const FindingEvent& finding) const {
            callback.Call({Napi::String::New(env, "finding"), findingValue(env, finding)});
        }
        // Takes the outcome by plain reference, unlike the other two, since outcomeValue moves the
        // manifest out of it.
        void operator()(Outcome& outcome) const {
            callback.Call({Napi::String::New(env, "done"), outcomeValue(env, outcome)});
        }
    };
    // std::visit needs an overload for each type an Event can hold, so a new type of event won't
    // compile until the Visitor handles it.
    std::visit(Visitor{env, callback}, event);
}

// Throws a TypeError that begins with the words in what, for example "the path must be a string or
// a Buffer". Bytes are taken unchanged, so a rawPath from an earlier event can name a file whose
// name is not UTF-8.
std::string pathArgument(const Napi::Value& value, const char* what) {
    std::string path;
    if (value.IsString()) {
        path = value.As<Napi::String>().Utf8Value();
    } else if (value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
        const Napi::Uint8Array bytes = value.As<Napi::Uint8Array>();
        path.assign(reinterpret_cast<const char*>(bytes.Data()), bytes.ByteLength());
    } else {
        throw Napi::TypeError::New(value.Env(), std::string(what) + " must be a string or a Buffer");
    }
    // The calls hand the path on with c_str(), which ends at the first NUL: "a", NUL, "b" would
    // reach the library as "a" and name another file.
    if (path.find('\0') != std::string::npos) {
        throw Napi::TypeError::New(value.Env(), std::string(what) + " holds a NUL byte");
    }
    return path;
}

}  // namespace mmnode
