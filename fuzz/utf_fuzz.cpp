// Fuzzes the UTF conversions on arbitrary bytes, read once as UTF-8 and once
// as UTF-16 units. The C library's iconv is the oracle for what is valid and
// for the converted text; valid input survives a round trip; the strict and
// the lenient decoders agree on valid input; the lenient one and the UTF-8 to
// UTF-16 conversion always give well-formed text; escapeForMessage gives
// valid UTF-8 without control characters or line and paragraph separators.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.h"
#include "text/escape.h"
#include "text/utf.h"
#include "support/check.h"

namespace {

// The whole input converted, or nothing when iconv finds it ill-formed.
std::optional<std::string> convert(const char* to, const char* from, std::string_view input) {
    const iconv_t cd = iconv_open(to, from);
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* outNext = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outNext, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string asBytes(std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

bool wellFormedUtf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// A control character (C0, DEL, C1) or U+2028, U+2029, read from well-formed
// UTF-8 by byte patterns alone, apart from the decoder under test.
bool holdsControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
        };
        if (b(i) < 0x20 || b(i) == 0x7F) return true;
        if (b(i) == 0xC2 && b(i + 1) >= 0x80 && b(i + 1) <= 0x9F) return true;
        if (b(i) == 0xE2 && b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9)) return true;
    }
    return false;
}

void checkUtf8(std::string_view bytes) {
    const std::optional<std::string> oracle = convert("UTF-16LE", "UTF-8", bytes);
    FUZZ_CHECK(mm::isValidUtf8(bytes) == oracle.has_value());
    const std::u16string units = mm::utf8ToUtf16(bytes);
    FUZZ_CHECK(wellFormedUtf16(units));
    if (oracle) {
        FUZZ_CHECK(asBytes(units) == *oracle);
        FUZZ_CHECK(mm::utf16ToUtf8Strict(units) == bytes);
        FUZZ_CHECK(mm::utf16ToUtf8Lenient(units) == bytes);
    } else {
        FUZZ_CHECK(units.find(u'\uFFFD') != std::u16string::npos);
    }

    const std::string shown = mm::escapeForMessage(bytes);
    FUZZ_CHECK(mm::isValidUtf8(shown));
    FUZZ_CHECK(!holdsControl(shown));
    FUZZ_CHECK(!oracle || holdsControl(bytes) || shown == bytes);
}

void checkUtf16(std::string_view bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    const std::optional<std::string> oracle = convert("UTF-8", "UTF-16LE", asBytes(units));
    const std::string lenient = mm::utf16ToUtf8Lenient(units);
    FUZZ_CHECK(mm::isValidUtf8(lenient));
    std::optional<std::string> strict;
    try {
        strict = mm::utf16ToUtf8Strict(units);
    } catch (const mm::UTFException& failure) {
        const std::string& text = failure.message();
        FUZZ_CHECK(text == "surrogate UTF-16 high value past end of string" ||
                   text == "surrogate UTF-16 low value out of range" ||
                   text == "unpaired surrogate UTF-16 value");
    }
    FUZZ_CHECK(strict.has_value() == oracle.has_value());
    FUZZ_CHECK(strict.has_value() == wellFormedUtf16(units));
    if (strict) {
        FUZZ_CHECK(*strict == *oracle);
        FUZZ_CHECK(lenient == *strict);
        FUZZ_CHECK(mm::utf8ToUtf16(*strict) == units);
    } else {
        FUZZ_CHECK(lenient.find("\xEF\xBF\xBD") != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkUtf8(bytes);
    checkUtf16(bytes);
    return 0;
}
