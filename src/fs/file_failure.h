// The system's description of an error code, and the failure that carries one.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace mm {

// Trimmed of white space at both ends. Raises Exception when the platform
// cannot give one.
std::string systemMessage(SystemCode code);

// FileException for a failed file-system call: name · ": " · systemMessage,
// or the name alone when that text is empty; the path it concerns is `name`.
// Raises the Exception of systemMessage instead when there is no text to be
// had.
FileException fileFailure(std::string_view name, SystemCode code,
                          std::source_location where = std::source_location::current());

// The same for a call that concerns no path, named by what it asked for.
FileException callFailure(std::string_view asked, SystemCode code,
                          std::source_location where = std::source_location::current());

}  // namespace mm
