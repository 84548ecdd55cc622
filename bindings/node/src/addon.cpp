// The native half of the Node.js binding; index.js gives it its API.
#include <modmanifest.h>

#include <napi.h>

#include "calls.h"
#include "reader.h"

namespace {

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("version", Napi::String::New(env, mm_version()));
    // This number comes from the library that is loaded, while headerVersionNumber is fixed when
    // the addon is compiled. Keeping both lets the JavaScript side compare them.
    exports.Set("versionNumber", Napi::Number::New(env, mm_version_number()));
    exports.Set("headerVersionNumber", Napi::Number::New(env, MM_VERSION_NUMBER));
    // The two arguments of Set and Function::New carry the same name on purpose: the first is the
    // export's key, the second the function's own name in stack traces.
    exports.Set("write", Napi::Function::New(env, mmnode::Write, "write"));
    exports.Set("verify", Napi::Function::New(env, mmnode::Verify, "verify"));
    exports.Set("hashFile", Napi::Function::New(env, mmnode::HashFile, "hashFile"));
    exports.Set("openManifest", Napi::Function::New(env, mmnode::OpenManifest, "openManifest"));
    exports.Set("readLines", Napi::Function::New(env, mmnode::ManifestReader::Next, "readLines"));
    exports.Set("closeManifest", Napi::Function::New(env, mmnode::ManifestReader::Close, "closeManifest"));
    exports.Set("newCanceller", Napi::Function::New(env, mmnode::NewCanceller, "newCanceller"));
    exports.Set("cancel", Napi::Function::New(env, mmnode::Cancel, "cancel"));
    return exports;
}

}  // namespace

// Node runs init through this registration when the addon is loaded, and the object it returns
// becomes the module's exports.
NODE_API_MODULE(modmanifest, init)
