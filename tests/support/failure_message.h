// The message of the failure a piece of test code raises.
#pragma once

#include <string>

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

}  // namespace mm::testing
