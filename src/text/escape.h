// Text made safe to show in a message line.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// The text with every byte that is not part of well-formed UTF-8 written as
// \xhh, and every control character (C0, DEL, C1) and U+2028, U+2029 as the
// \xhh of each of its bytes, so a message line is always valid UTF-8, holds
// no line break and cannot make a terminal act.
std::string escapeForMessage(std::string_view text);

}  // namespace mm
