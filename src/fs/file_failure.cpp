#include "fs/file_failure.h"

#include "fs/system_text.h"
#include "platform/platform.h"
#include "text/escape.h"

namespace mm {
namespace {

// The Unicode White_Space characters; bytes count only below 0x80, where a
// byte is a character of its own. Each build uses the one of its SystemUnit.
[[maybe_unused]] bool isWhiteSpace(char16_t u) noexcept {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000;
}
[[maybe_unused]] bool isWhiteSpace(char c) noexcept { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// How many lookups of a failed lookup's own code are made before giving up.
constexpr int nestedLookups = 2;

std::string lookUpSystemMessage(SystemCode code, int depth) {
    platform::SystemText text;
    if (const SystemCode failure = platform::current().systemMessageText(code, text)) {
        std::string inner;
        if (depth < nestedLookups) {
            try {
                inner = lookUpSystemMessage(failure, depth + 1);
            } catch (const Exception& nested) {
                inner = nested.message();
            }
        } else {
            inner = "error code " + std::to_string(failure.value);
        }
        throw Exception("failed getting error string for WinAPI error code: " + inner);
    }
    platform::SystemTextView view(text);
    while (!view.empty() && isWhiteSpace(view.front())) view.remove_prefix(1);
    while (!view.empty() && isWhiteSpace(view.back())) view.remove_suffix(1);
    return fromSystemTextLenient(view);
}

}  // namespace

std::string systemMessage(SystemCode code) { return lookUpSystemMessage(code, 0); }

FileException fileFailure(std::string_view name, SystemCode code, std::source_location where) {
    const std::string text = systemMessage(code);
    // Names from arguments and the current directory need not be UTF-8.
    std::string message = escapeForMessage(name);
    if (!text.empty()) {
        message += ": ";
        message += text;
    }
    FileException failure(std::move(message), code, platform::current().kindOf(code), where);
    failure.setPath(name);
    return failure;
}

FileException callFailure(std::string_view asked, SystemCode code, std::source_location where) {
    FileException failure = fileFailure(asked, code, where);
    failure.setPath({});
    return failure;
}

}  // namespace mm
