// Message composition of the failure kinds.
#include "fs/failures.h"

#include <cerrno>
#include <string>

#include "fs/platform.h"
#include "fs/utf.h"

namespace mm {

// Takes the message by value and moves it in, so a caller's temporary is not copied.
Exception::Exception(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

// The whole message is composed before the base is constructed, since the base offers no way to
// change it later. The view from errnoText is copied into a string for the concatenation.
ErrnoException::ErrnoException(std::string_view text, int errorNumber, std::source_location where)
    : Exception(std::string(text) + " (" + std::string(errnoText(errorNumber)) + ")", where),
      errorNumber_(errorNumber) {}

// errno is read here, after the caller's arguments have been evaluated, so no call that may change
// it should come between the failed call and this one.
ErrnoException::ErrnoException(std::string_view text, std::source_location where)
    : ErrnoException(text, errno, where) {}

namespace {

// A free function, because the text is needed before the base class exists. If systemMessage
// raises, that Exception leaves the constructor and no FileException comes into being.
std::string fileExceptionMessage(std::string_view name, std::uint32_t code) {
    const std::string text = systemMessage(code);
    std::string message(name);
    // Without a system text the name stands alone, with no dangling ": " after it.
    if (!text.empty()) {
        message += ": ";
        message += text;
    }
    return message;
}

}  // namespace

FileException::FileException(std::string_view name, std::uint32_t code, std::source_location where)
    : Exception(fileExceptionMessage(name, code), where), code_(code) {}

// The views refer to string literals, so callers may keep them without copying.
std::string_view errnoText(int errorNumber) noexcept {
    struct Row {
        int number;
        std::string_view text;
    };
    // By symbolic name: the numbers differ between C runtimes, the texts must not.
    static constexpr Row rows[] = {
        {0, "No error"},
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {ESRCH, "No such process"},
        {EINTR, "Interrupted function call"},
        {EIO, "Input/output error"},
        {ENXIO, "No such device or address"},
        {E2BIG, "Arg list too long"},
        {ENOEXEC, "Exec format error"},
        {EBADF, "Bad file descriptor"},
        {ECHILD, "No child processes"},
        {EAGAIN, "Resource temporarily unavailable"},
        {ENOMEM, "Not enough space"},
        {EACCES, "Permission denied"},
        {EFAULT, "Bad address"},
        {EBUSY, "Resource device"},
        {EEXIST, "File exists"},
        {EXDEV, "Improper link"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {ENOTTY, "Inappropriate I/O control operation"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Invalid seek"},
        {EROFS, "Read-only file system"},
        {EMLINK, "Too many links"},
        {EPIPE, "Broken pipe"},
        {EDOM, "Domain error"},
        {ERANGE, "Result too large"},
        {EDEADLK, "Resource deadlock avoided"},
        {ENAMETOOLONG, "Filename too long"},
        {ENOLCK, "No locks available"},
        {ENOSYS, "Function not implemented"},
        {ENOTEMPTY, "Directory not empty"},
        {EILSEQ, "Illegal byte sequence"},
    };
    for (const Row& row : rows) {
        if (row.number == errorNumber) return row.text;
    }
    return "Unknown error";
}

namespace {

// All these characters are single UTF-16 units and none is a surrogate, so trimming by unit cannot
// split a pair.
bool isWhiteSpace(char16_t u) noexcept {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000;
}

// How many lookups of a failed lookup's own code are made before giving up.
constexpr int nestedLookups = 2;

// When the platform has no text for `code`, the reason is looked up the same way, one level
// deeper. `depth` starts at 0 and stops the recursion at nestedLookups, so one request makes at
// most three platform calls.
std::string lookUpSystemMessage(std::uint32_t code, int depth) {
    std::u16string text;
    platform::ErrorCode failure = 0;
    if (!platform::current().systemMessageText(code, text, failure)) {
        std::string inner;
        if (depth < nestedLookups) {
            try {
                // The nested call raises when it fails too; its message becomes the inner text, so
                // the prefix is repeated once for each failed level.
                inner = lookUpSystemMessage(failure, depth + 1);
            } catch (const Exception& nested) {
                inner = nested.message();
            }
        } else {
            // At depth 2 the bare number ends the chain, for example "error code 317".
            inner = "error code " + std::to_string(failure);
        }
        throw Exception("failed getting error string for WinAPI error code: " + inner);
    }
    // Trimming moves only the view's ends, so `text` must outlive it. White space inside the
    // message is kept, and a text of nothing else becomes empty.
    std::u16string_view view(text);
    while (!view.empty() && isWhiteSpace(view.front())) view.remove_prefix(1);
    while (!view.empty() && isWhiteSpace(view.back())) view.remove_suffix(1);
    // Conversion comes after trimming, while a character such as U+3000 is still one unit to
    // compare.
    return utf16ToUtf8Lenient(view);
}

}  // namespace

std::string systemMessage(std::uint32_t code) { return lookUpSystemMessage(code, 0); }

}  // namespace mm
