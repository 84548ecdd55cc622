// The process's current directory as a UTF-8 path.
#pragma once

#include <string>

namespace mm {

// Raises FileException for "getcwd" when the query fails, UTFException when
// the system's UTF-16 text is ill-formed.
std::string currentDirectory();

}  // namespace mm
