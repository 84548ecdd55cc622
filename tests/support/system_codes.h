// The codes of the failures the tests make the double give: the system's own,
// on each platform, for a query, a search or a directory; the C runtime's
// error numbers for files and streams.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace mm::testing {

#ifdef _WIN32
inline constexpr SystemCode notFound{2};      // ERROR_FILE_NOT_FOUND
inline constexpr SystemCode accessDenied{5};  // ERROR_ACCESS_DENIED
inline constexpr SystemCode ioFailure{1117};  // ERROR_IO_DEVICE
#else
inline constexpr SystemCode notFound{ENOENT};
inline constexpr SystemCode accessDenied{EACCES};
inline constexpr SystemCode ioFailure{EIO};
#endif

// The C runtime's error numbers the double's file and stream calls fail with.
inline constexpr ErrorNumber eio{EIO};
inline constexpr ErrorNumber enospc{ENOSPC};

}  // namespace mm::testing
