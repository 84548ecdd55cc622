// Text made safe to show in a message line.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// The text with every byte that is not part of well-formed UTF-8, and every
// control character, written as \xhh, so a message line is always valid
// UTF-8 and holds no line break.
std::string escapeForMessage(std::string_view text);

}  // namespace mm
