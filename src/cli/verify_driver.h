// The driver of modmanifest-verify: reads the options, then checks each mod
// directory named against its manifest.
#pragma once

#include <span>
#include <string>

namespace mm {

// From the argument list (the program name at position 0 included) to the
// exit status: 0 when every tree matches its manifest, 1 when one differs,
// 2 when something could not be checked (2 wins).
int verifyMain(std::span<const std::string> arguments);

}  // namespace mm
