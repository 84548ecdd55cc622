/*
 * Builds the root exception and sorts C runtime error numbers into the kinds a caller can act on;
 * ErrnoException passes its number through that mapping when it is constructed.
 */
#include "failure/failure.h"

#include <cerrno>
#include <utility>

namespace mm {

// Leaves the kind at `other` and the path empty; a derived class may set the kind with setCause, a
// raiser the path with setPath.
Exception::Exception(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

Exception::Exception(std::string message, ErrorKind kind, std::string_view path, std::source_location where)
    : message_(std::move(message)), path_(path), where_(where), kind_(kind) {}

ErrorKind kindOfErrorNumber(ErrorNumber errorNumber) noexcept {
    switch (errorNumber.value) {
        case 0:
            return ErrorKind::none;
        case ENOENT:
            return ErrorKind::notFound;
        case EACCES:
        case EPERM:
            return ErrorKind::accessDenied;
        case ENOSPC:
#ifdef EDQUOT
        // Not every platform defines this one; a used-up quota counts as a full disk.
        case EDQUOT:
#endif
            return ErrorKind::diskFull;
        case ENAMETOOLONG:
        case EILSEQ:
            return ErrorKind::nameRefused;
        case EMFILE:
        case ENFILE:
            return ErrorKind::tooManyOpenFiles;
        case ENOTDIR:
            return ErrorKind::notADirectory;
        case EIO:
            return ErrorKind::io;
        default:
            return ErrorKind::other;
    }
}

}  // namespace mm
