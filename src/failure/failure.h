// The failure kinds of the tool. Each carries its complete message text,
// composed where it is raised; the layers that know the system's texts
// compose them before raising, so this layer needs nothing below it.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "failure/codes.h"
#include "failure/error_kind.h"

namespace mm {

// The root of the tool's failures. Derives from std::exception so what() gives
// the message; catching Exception never catches the standard library's own.
// Besides its message, a failure tells what kind it is, the system's number
// for it (0 if none) and the path it concerns (its own bytes, empty if none),
// for callers that act on them.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::source_location where = std::source_location::current());
    Exception(std::string message, ErrorKind kind, std::string_view path,
              std::source_location where = std::source_location::current());

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }
    virtual std::string_view kindName() const noexcept { return "Exception"; }

    ErrorKind kind() const noexcept { return kind_; }
    int systemError() const noexcept { return systemError_; }
    const std::string& path() const noexcept { return path_; }
    // Where the failure is raised, the name it concerns is known.
    void setPath(std::string_view path) { path_.assign(path); }

protected:
    void setCause(ErrorKind kind, int systemError) noexcept {
        kind_ = kind;
        systemError_ = systemError;
    }

private:
    std::string message_;
    std::string path_;
    std::source_location where_;
    ErrorKind kind_ = ErrorKind::other;
    int systemError_ = 0;
};

// A C runtime stream call failed; the message ends in " (" · the error number's text · ")".
class ErrnoException : public Exception {
public:
    ErrnoException(std::string message, ErrorNumber errorNumber,
                   std::source_location where = std::source_location::current())
        : Exception(std::move(message), where), errorNumber_(errorNumber) {
        setCause(kindOfErrorNumber(errorNumber), errorNumber.value);
    }

    ErrorNumber errorNumber() const noexcept { return errorNumber_; }
    std::string_view kindName() const noexcept override { return "ErrnoException"; }

private:
    ErrorNumber errorNumber_;
};

// A platform file-system call failed: name · ": " · the system's text for the code.
class FileException : public Exception {
public:
    // `kind`: what the system's code means, which only the platform can say.
    FileException(std::string message, SystemCode code, ErrorKind kind = ErrorKind::other,
                  std::source_location where = std::source_location::current())
        : Exception(std::move(message), where), code_(code) {
        setCause(kind, static_cast<int>(code.value));
    }

    SystemCode code() const noexcept { return code_; }
    std::string_view kindName() const noexcept override { return "FileException"; }

private:
    SystemCode code_;
};

// Text from the platform is not well-formed Unicode.
class UTFException : public Exception {
public:
    using Exception::Exception;
    std::string_view kindName() const noexcept override { return "UTFException"; }
};

// A directory entry's time stamp does not fit the tool's time range.
class TimeException : public Exception {
public:
    using Exception::Exception;
    std::string_view kindName() const noexcept override { return "TimeException"; }
};

}  // namespace mm
