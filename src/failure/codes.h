// The code a failed call gives, in the domain it comes from, so that each is
// told in its own texts and one is never taken for the other: the system's
// code of a query, a search or a directory (GetLastError's on Windows, errno
// on POSIX), told in the system's texts; the C runtime's error number of an
// input file or a stream, told in the fixed table's texts.
#pragma once

#include <cstdint>

namespace mm {

// 0, false, for a call that succeeded.
struct SystemCode {
    std::uint32_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(SystemCode, SystemCode) = default;
};

// 0, false, for a call that succeeded.
struct ErrorNumber {
    int value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(ErrorNumber, ErrorNumber) = default;
};

}  // namespace mm
