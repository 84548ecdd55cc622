// The failure kinds of the tool, each carrying its complete message text,
// and the texts they are built from (error numbers, system messages).
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace mm {

// The root of the tool's failures. Derives from std::exception so what() gives
// the message; catching Exception never catches the standard library's own.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::source_location where = std::source_location::current());

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }
    virtual std::string_view kindName() const noexcept { return "Exception"; }

private:
    std::string message_;
    std::source_location where_;
};

// A C runtime stream call failed: text · " (" · errnoText(errno) · ")".
class ErrnoException : public Exception {
public:
    // Takes the error number given; callers read errno right after the failed call.
    ErrnoException(std::string_view text, int errorNumber,
                   std::source_location where = std::source_location::current());
    // Reads errno now.
    explicit ErrnoException(std::string_view text,
                            std::source_location where = std::source_location::current());

    int errorNumber() const noexcept { return errorNumber_; }
    std::string_view kindName() const noexcept override { return "ErrnoException"; }

private:
    int errorNumber_;
};

// A platform file-system call failed: name · ": " · systemMessage(code), or the
// name alone when that text is empty. Constructing one raises Exception instead
// when the system message cannot be obtained.
class FileException : public Exception {
public:
    FileException(std::string_view name, std::uint32_t code,
                  std::source_location where = std::source_location::current());

    std::uint32_t code() const noexcept { return code_; }
    std::string_view kindName() const noexcept override { return "FileException"; }

private:
    std::uint32_t code_;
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

// The fixed text for a C runtime error number, looked up by symbolic name so
// every platform shows the same texts; "Unknown error" for anything else.
std::string_view errnoText(int errorNumber) noexcept;

// The platform's description of a system error code, trimmed of white space.
// Raises Exception when the platform cannot give one.
std::string systemMessage(std::uint32_t code);

}  // namespace mm
