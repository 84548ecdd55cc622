// The process's standard error and standard output as Files: created once,
// never closed.
#pragma once

#include "fs/file.h"

namespace mm {

// Its lines are handed to the system as each is written.
File& standardError();

// The same for standard output; buffered, so flush() at the end.
File& standardOutput();

// While one lives, lines on standard output and standard error end as the
// platform's text lines do: LF on POSIX, CR LF on Windows. Otherwise they end
// in CR LF everywhere.
class PlatformLineEnds {
public:
    PlatformLineEnds();
    ~PlatformLineEnds();
    PlatformLineEnds(const PlatformLineEnds&) = delete;
    PlatformLineEnds& operator=(const PlatformLineEnds&) = delete;

private:
    bool errorTranslated_;
    bool outputTranslated_;
};

}  // namespace mm
