// The calls that take a path, taking it as UTF-16, as Windows holds it: the
// same calls once the path is UTF-8.
#ifdef _WIN32
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include "failure/failure.h"
#include "lib/refusal.h"
#include "lib/result.h"
#include "modmanifest.h"
#include "text/escape.h"
#include "text/utf.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace mm {
namespace {

// `call` given the path as UTF-8; a path that is no valid UTF-16 (a lone
// surrogate) is refused, shown with U+FFFD where the surrogate was.
template <class Call>
mm_status narrowed(const wchar_t* path, const char* what, int troubleStatus, mm_result* result,
                   const Call& call) noexcept {
    if (path == nullptr) return call(nullptr);
    std::string utf8;
    try {
        const std::u16string_view wide(reinterpret_cast<const char16_t*>(path), std::wcslen(path));
        try {
            utf8 = utf16ToUtf8Strict(wide);
        } catch (const UTFException&) {
            return refuse(
                result, escapeForMessage(utf16ToUtf8Lenient(wide)) + ": the " + what + " is not valid UTF-16",
                troubleStatus);
        }
    } catch (const std::bad_alloc&) {
        return MM_NO_MEMORY;
    }
    return call(utf8.c_str());
}

}  // namespace
}  // namespace mm

extern "C" {

mm_status mm_write_manifest_w(const wchar_t* directory, const mm_options* options, mm_result* result) {
    return mm::narrowed(directory, "directory", 1, result,
                        [&](const char* utf8) { return mm_write_manifest(utf8, options, result); });
}

mm_status mm_verify_w(const wchar_t* directory, const mm_options* options, mm_result* result) {
    return mm::narrowed(directory, "directory", 2, result,
                        [&](const char* utf8) { return mm_verify(utf8, options, result); });
}

mm_status mm_manifest_open_w(const wchar_t* path, mm_manifest** manifest, mm_result* result) {
    if (manifest != nullptr) *manifest = nullptr;
    return mm::narrowed(path, "manifest's path", 2, result,
                        [&](const char* utf8) { return mm_manifest_open(utf8, manifest, result); });
}

// The line's path points into the path as UTF-8, which the result holds.
mm_status mm_hash_file_w(const wchar_t* path, mm_manifest_line* line, mm_result* result) {
    if (path != nullptr && result == nullptr) return MM_BAD_ARGUMENT;
    return mm::narrowed(path, "file's path", 1, result, [&](const char* utf8) {
        if (utf8 == nullptr) return mm_hash_file(nullptr, line, result);
        std::string held;
        try {
            held = utf8;
        } catch (const std::bad_alloc&) {
            return MM_NO_MEMORY;
        }
        const mm_status status = mm_hash_file(utf8, line, result);
        if (status != MM_OK) return status;
        result->heldPath = std::move(held);
        line->path = result->heldPath.c_str() + (result->heldPath.size() - line->path_size);
        return status;
    });
}

}  // extern "C"
#endif
