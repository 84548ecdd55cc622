// A call of the C interface refused before it starts: the result cleared
// and given the reason, as the checks of modmanifest.cpp give theirs.
#pragma once

#include <string>

#include "modmanifest.h"

namespace mm {

// MM_BAD_ARGUMENT, `message` and the program's exit status `troubleStatus`
// in `result` (which may be NULL).
mm_status refuse(mm_result* result, std::string message, int troubleStatus) noexcept;

}  // namespace mm
