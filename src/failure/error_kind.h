// What kind of trouble a failure is, for a caller that acts on it rather
// than on its message: the kinds the library's interface lists, in its order.
#pragma once

#include "failure/codes.h"

namespace mm {

enum class ErrorKind : int {
    none,
    notFound,
    accessDenied,
    diskFull,
    nameRefused,
    changedWhileRead,
    tooManyOpenFiles,
    beingWritten,
    malformedManifest,
    notADirectory,
    io,
    other,
};

// The kind of a C runtime error number, by its symbolic name; `other` for
// one that says nothing a caller could act on.
ErrorKind kindOfErrorNumber(ErrorNumber errorNumber) noexcept;

}  // namespace mm
