/*
 * Gives JavaScript an opaque value that owns an open manifest, and turns the manifest's lines into
 * plain objects a batch at a time. Wrap makes the value; Next and Close take it back as their
 * first argument. Both can empty the handle inside while the value lives on, so a finished or
 * closed reader can still be passed in.
 */
#include "reader.h"

#include <string>

namespace mmnode::ManifestReader {
namespace {

struct Holder {
    ManifestHandle manifest;
};

Holder& holderOf(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsExternal()) {
        throw Napi::TypeError::New(info.Env(), "not a manifest reader");
    }
    return *info[0].As<Napi::External<Holder>>().Data();
}

// The line's texts last only until the next call on its handle, so everything is copied. rawPath
// keeps the exact bytes where decoding to a string would alter a path that is not valid UTF-8.
Napi::Object lineObject(Napi::Env env, const mm_manifest_line& line) {
    Napi::Object value = Napi::Object::New(env);
    value.Set("path", Napi::String::New(env, line.path, line.path_size));
    value.Set("rawPath", Napi::Buffer<char>::Copy(env, line.path, line.path_size));
    value.Set("size", Napi::Number::New(env, static_cast<double>(line.file_size)));
    value.Set("digest", Napi::String::New(env, line.digest_hex, 64));
    return value;
}

}  // namespace

Napi::Value Wrap(Napi::Env env, ManifestHandle manifest) {
    return Napi::External<Holder>::New(env, new Holder{std::move(manifest)},
                                       [](Napi::Env, Holder* holder) { delete holder; });
}

Napi::Value Next(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    Holder& holder = holderOf(info);
    const std::uint32_t count =
        info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Uint32Value() : 1;
    Napi::Array lines = Napi::Array::New(env);
    if (!holder.manifest) return lines;
    for (std::uint32_t n = 0; n < count; ++n) {
        mm_manifest_line line{};
        // The library refuses a line whose size is not set.
        line.size = sizeof line;
        const mm_status status = mm_manifest_next(holder.manifest.get(), &line);
        if (status == MM_END) {
            // Frees the manifest without waiting for collection. With five lines and a count of 3,
            // the calls give 3, 2 and then none.
            holder.manifest.reset();
            break;
        }
        if (status != MM_OK) {
            Napi::Error error = Napi::Error::New(
                env, std::string("the manifest cannot be read on: ") + mm_status_text(status));
            error.Set("code", mm_status_name(status));
            throw error;
        }
        lines.Set(n, lineObject(env, line));
    }
    return lines;
}

Napi::Value Close(const Napi::CallbackInfo& info) {
    holderOf(info).manifest.reset();
    return info.Env().Undefined();
}

}  // namespace mmnode::ManifestReader
