// The process as the program's entry point meets it.
#pragma once

#include <string>
#include <vector>

namespace mm {

// Readies the process before any file is opened (standard descriptors open,
// a closed pipe reported as a failure, the descriptor limit raised).
void prepareProcess();

// The argument list as UTF-8, the program name at position 0.
std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace mm
