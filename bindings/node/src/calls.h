// The library's calls, each run on libuv's pool by an AsyncWorker. Every
// call takes the JavaScript function that hears its events, ("progress",
// value), ("finding", value) and last ("done", outcome), on the main thread.
#pragma once

#include <napi.h>

namespace mmnode {

// write(directory, {progress, intervalMs}, onEvent, canceller)
Napi::Value Write(const Napi::CallbackInfo& info);
// verify(directory, {progress, findings, intervalMs, manifest, manifestData, paths}, onEvent, canceller)
Napi::Value Verify(const Napi::CallbackInfo& info);
// hashFile(path, onEvent)
Napi::Value HashFile(const Napi::CallbackInfo& info);
// openManifest(path, onEvent): the outcome's `reader` reads the lines.
Napi::Value OpenManifest(const Napi::CallbackInfo& info);

// newCanceller(), cancel(canceller): a flag the call's callbacks answer with,
// so that it stops at the library's next callback.
Napi::Value NewCanceller(const Napi::CallbackInfo& info);
Napi::Value Cancel(const Napi::CallbackInfo& info);

}  // namespace mmnode
