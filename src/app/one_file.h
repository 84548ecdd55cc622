// One file hashed as the writer reads a file of its mod, for a caller that
// wants the line of that file alone.
#pragma once

#include <string_view>

#include "app/manifest_format.h"

namespace mm {

// The line the writer would write for the file `path` at the top of a mod:
// its last component (lastComponent), the size its open found and the
// digest of its bytes.
// Raises the writer's failures: the open's and the read's, Exception for a
// name no line can hold, and for a file whose size changed while it was read.
ManifestLine hashOneFile(std::string_view path);

// What follows the last separator of `path` (or a Windows drive's colon).
std::string_view lastComponent(std::string_view path, PathStyle style = nativePathStyle) noexcept;

}  // namespace mm
