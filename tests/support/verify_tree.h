// The check of a mod directory's tree for tests that name it by its path
// alone: the directory opened here, as the verifier's driver opens it.
#pragma once

#include <string_view>

#include "app/manifest_reader.h"
#include "app/mod_directory.h"
#include "app/verifier.h"

namespace mm::testing {

// `dir` is the mod directory's absolute path. Raises the failure of opening it.
inline VerifyCounts verifyTree(std::string_view dir, const Manifest& manifest, FindingSink& sink) {
    return mm::verifyTree(ModDirectory(dir), dir, manifest, sink);
}

}  // namespace mm::testing
