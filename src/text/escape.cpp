#include "text/escape.h"

#include "text/utf.h"

namespace mm {
namespace {

// C1 controls act on a terminal as C0 ones do (U+009B opens a control
// sequence); the line and paragraph separators split a line for readers
// that honour them.
bool mustEscape(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string escapeForMessage(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decodeUtf8(text, i);
        if (step.length != 0 && !mustEscape(step.codePoint)) {
            out.append(text.substr(i, step.length));
            i += step.length;
            continue;
        }
        // An ill-formed byte goes alone: the next one may begin a sequence.
        const std::size_t end = i + (step.length == 0 ? 1 : step.length);
        for (; i < end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out;
}

}  // namespace mm
