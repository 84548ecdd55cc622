// The command-line driver: picks the mod directories out of the argument
// list and has a manifest written for each.
#pragma once

#include <span>
#include <string>

namespace mm {

// The program's own loop, from the argument list (the program name at
// position 0 included) to the exit status: 1 when a manifest failed, else 0.
// Only the failures of resolving and writing one directory are caught.
int main(std::span<const std::string> arguments);

}  // namespace mm
