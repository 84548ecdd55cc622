/*
 * Maps a C runtime error number to fixed text and wraps that text into an exception message. A
 * table search yields a text or nothing; one caller turns a miss into "Unknown error", and the
 * failure builder puts the result in parentheses after its own text. Nothing here reads errno, so
 * callers pass a number they have already captured.
 */
#include "fs/errno_failure.h"

#include <cerrno>
#include <optional>
#include <string>

namespace mm {
namespace {

// The view returned points into a string literal, so it stays valid for the whole run. An empty
// optional means no row matched; 0 has a row and is not a miss.
std::optional<std::string_view> rowText(int errorNumber) noexcept {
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
        // Not in the reference table: the writer's own refusal of a link at
        // the manifest's name gives it on both systems, and needs a word.
        {ELOOP, "Too many levels of symbolic links"},
    };
    // The first match wins: if a platform gave two of these names the same number, the earlier row
    // would decide.
    for (const Row& row : rows) {
        if (row.number == errorNumber) return row.text;
    }
    return std::nullopt;
}

}  // namespace

std::string_view errnoText(ErrorNumber errorNumber) noexcept {
    return rowText(errorNumber.value).value_or("Unknown error");
}

// "read" with EACCES becomes "read (Permission denied)". Empty text keeps the leading space, as in
// " (No error)"; File::streamFailure passes such empty text.
ErrnoException errnoFailure(std::string_view text, ErrorNumber errorNumber, std::source_location where) {
    std::string message(text);
    message += " (";
    message += errnoText(errorNumber);
    message += ')';
    return ErrnoException(std::move(message), errorNumber, where);
}

}  // namespace mm
