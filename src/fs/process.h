// The process as the program's entry point meets it.
#pragma once

#include <string>
#include <vector>

namespace mm {

// Readies the process before any file is opened (standard descriptors open,
// a closed pipe reported as a failure, the descriptor limit raised).
void prepareProcess();

// The argument list as UTF-8, the program name at position 0: the system's
// UTF-16 with U+FFFD for what is ill-formed, or the bytes as they are.
// Raises FileException when the system cannot give it.
std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace mm
