// The message of the failure a piece of test code raises, and the text of a written line.
#pragma once

#include <string>
#include <string_view>

#include "failure/failure.h"

namespace mm::testing {

template <class F>
std::string messageOf(F&& code) {
    try {
        code();
    } catch (const Exception& failure) {
        return failure.message();
    }
    return "(no failure)";
}

// A line as the streams write it, in one block, without its line end.
inline std::string withoutLineEnd(std::string_view line) {
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with("\n")) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace mm::testing
