// The texts of C runtime error numbers, and the failure that carries one.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace mm {

// The fixed text for an error number, looked up by symbolic name so every
// platform shows the same texts, never the C library's own; "Unknown error"
// for a number without a row.
std::string_view errnoText(ErrorNumber errorNumber) noexcept;

// ErrnoException for a failed stream call: text · " (" · errnoText · ")".
ErrnoException errnoFailure(std::string_view text, ErrorNumber errorNumber,
                            std::source_location where = std::source_location::current());

}  // namespace mm
