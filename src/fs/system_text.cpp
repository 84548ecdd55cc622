/*
 * Turns system text into UTF-8 by overload on the character type: 16-bit text goes through the
 * converters, while bytes pass through unchecked.
 */
#include "fs/system_text.h"

#include "text/utf.h"

namespace mm {

std::string fromSystemText(std::u16string_view text) { return utf16ToUtf8Strict(text); }
std::string fromSystemText(std::string_view text) { return std::string(text); }
std::string_view systemTextAsUtf8(std::u16string_view text, std::string& scratch) {
    scratch = utf16ToUtf8Strict(text);
    return scratch;
}
// The scratch string stays untouched here; the view lasts only as long as the caller's text.
std::string_view systemTextAsUtf8(std::string_view text, std::string&) noexcept { return text; }
std::string fromSystemTextLenient(std::u16string_view text) { return utf16ToUtf8Lenient(text); }
std::string fromSystemTextLenient(std::string_view text) { return std::string(text); }

}  // namespace mm
