// Conversions between UTF-8 and UTF-16, strict or with U+FFFD for what is
// ill-formed, and the one UTF-8 decoder the tool uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mm {

// One step of UTF-8 decoding at a position of a text.
struct Utf8Step {
    char32_t codePoint = 0;     // meaningful when length > 0
    std::size_t length = 0;     // bytes of the well-formed sequence, 0 when ill-formed
    std::size_t illFormed = 1;  // when ill-formed: the bytes of its maximal ill-formed subpart
};

Utf8Step decodeUtf8(std::string_view text, std::size_t at) noexcept;

// Ill-formed UTF-8 becomes U+FFFD, one for each maximal ill-formed subpart.
std::u16string utf8ToUtf16(std::string_view text);

// Raises UTFException on a lone surrogate, with one of three fixed texts.
std::string utf16ToUtf8Strict(std::u16string_view text);

// Lone surrogates become U+FFFD.
std::string utf16ToUtf8Lenient(std::u16string_view text);

bool isValidUtf8(std::string_view text) noexcept;

}  // namespace mm
