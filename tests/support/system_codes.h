// The system's own codes for the failures the tests make the double give, on
// each platform: what a query, a search or a directory fails with.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace mm::testing {

#ifdef _WIN32
inline constexpr platform::ErrorCode notFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr platform::ErrorCode accessDenied = 5;  // ERROR_ACCESS_DENIED
inline constexpr platform::ErrorCode ioFailure = 1117;  // ERROR_IO_DEVICE
#else
inline constexpr platform::ErrorCode notFound = ENOENT;
inline constexpr platform::ErrorCode accessDenied = EACCES;
inline constexpr platform::ErrorCode ioFailure = EIO;
#endif

}  // namespace mm::testing
