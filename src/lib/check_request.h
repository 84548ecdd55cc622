// What mm_verify's options ask of a check beyond the mod's own manifest and
// whole tree, checked and made into the check's request.
#pragma once

#include <string>

#include "app/mod_runs.h"
#include "modmanifest.h"

namespace mm {

// Whether the system can be given the file name `path` the caller passed: on
// POSIX any bytes, as the programs take their arguments; on Windows UTF-8,
// which becomes the UTF-16 the system takes.
bool nameable(const char* path) noexcept;

// MM_OK with `request` made, or MM_BAD_ARGUMENT with `refusal` saying why.
// The request points into `options`, which must outlive it.
mm_status checkRequestOf(const mm_options* options, CheckRequest& request, std::string& refusal);

}  // namespace mm
