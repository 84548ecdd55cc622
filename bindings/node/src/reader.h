// A manifest read whole by mm_manifest_open, its lines handed out in batches
// on the main thread: the reading is done by then, only copying is left.
#pragma once

#include <napi.h>

#include "events.h"

namespace mmnode {

namespace ManifestReader {

// The handle as JavaScript holds it; closed when collected, if not before.
Napi::Value Wrap(Napi::Env env, ManifestHandle manifest);

// next(reader, count): up to `count` lines, [] after the last.
Napi::Value Next(const Napi::CallbackInfo& info);
// close(reader): the handle's memory given back at once.
Napi::Value Close(const Napi::CallbackInfo& info);

}  // namespace ManifestReader

}  // namespace mmnode
