// Conversions between UTF-8 and UTF-16, strict or with U+FFFD for what is
// ill-formed, and the UTF-8 checks the tool needs for byte-string names.
#pragma once

#include <string>
#include <string_view>

namespace mm {

// Ill-formed UTF-8 becomes U+FFFD, one for each maximal ill-formed subpart.
std::u16string utf8ToUtf16(std::string_view text);

// Raises UTFException on a lone surrogate, with one of three fixed texts.
std::string utf16ToUtf8Strict(std::u16string_view text);

// Lone surrogates become U+FFFD.
std::string utf16ToUtf8Lenient(std::u16string_view text);

bool isValidUtf8(std::string_view text) noexcept;

// The text with every byte that is not part of well-formed UTF-8, and every
// control character, written as \xHH, so it can be shown in a message.
std::string escapeForMessage(std::string_view text);

}  // namespace mm
