// The simple (one to one) lowercase mapping of the Unicode 6.1 character
// database, which Windows-style names compare by.
#pragma once

namespace mm {

// A code point without a mapping is its own lowercase form.
char32_t simpleLowercase(char32_t c) noexcept;

}  // namespace mm
