// The report of a failure that escaped the driver, for standard error.
#pragma once

#include <string>
#include <string_view>

namespace mm {

class Exception;

std::string describeUncaughtFailure(const Exception& failure);
// For what is not one of the tool's failures: a kind and a message only.
std::string describeUncaughtFailure(std::string_view kind, std::string_view message);

}  // namespace mm
