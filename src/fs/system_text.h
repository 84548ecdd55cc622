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

// The text as UTF-8 without a copy where it already is (POSIX); UTF-16 is
// converted strictly into `scratch`, which the view then shows.
std::string_view systemTextAsUtf8(std::u16string_view text, std::string& scratch);
std::string_view systemTextAsUtf8(std::string_view text, std::string& scratch) noexcept;

// Lone surrogates become U+FFFD; bytes are taken as they are.
std::string fromSystemTextLenient(std::u16string_view text);
std::string fromSystemTextLenient(std::string_view text);

}  // namespace mm
