// What mm_verify's options ask of a check beyond the mod's own manifest and
// whole tree, checked and made into the check's request.
#pragma once

#include <string>

#include "app/mod_runs.h"
#include "modmanifest.h"

namespace mm {

// MM_OK with `request` made, or MM_BAD_ARGUMENT with `refusal` saying why.
// The request points into `options`, which must outlive it.
mm_status checkRequestOf(const mm_options* options, CheckRequest& request, std::string& refusal);

}  // namespace mm
