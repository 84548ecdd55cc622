// The command-line driver: picks the mod directories out of the argument
// list and has a manifest written for each.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mm {

class Exception;

// The program's own loop, from the argument list (the program name at
// position 0 included) to the exit status: 1 when a manifest failed, else 0.
// Only the failures of resolving and writing one directory are caught.
int main(std::span<const std::string> arguments);

// The report of a failure that escaped main, for standard error.
std::string describeUncaughtFailure(const Exception& failure);
std::string describeUncaughtFailure(std::string_view kind, std::string_view message);

}  // namespace mm
