// UTF-8 from the text the system gives (platform::SystemText): UTF-16 on
// Windows, bytes on POSIX. Both overloads exist on every build, so the code
// above the seam is the same for both systems.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// UTF-16 converted strictly (UTFException with one of three fixed texts);
// bytes taken as they are.
std::string fromSystemText(std::u16string_view text);
std::string fromSystemText(std::string_view text);

// Lone surrogates become U+FFFD; bytes are taken as they are.
std::string fromSystemTextLenient(std::u16string_view text);
std::string fromSystemTextLenient(std::string_view text);

}  // namespace mm
