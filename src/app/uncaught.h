// The report of a failure that escaped the driver, for standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mm {

class Exception;

std::string describeUncaughtFailure(const Exception& failure);
// For what is not one of the tool's failures: a kind and a message only.
std::string describeUncaughtFailure(std::string_view kind, std::string_view message);

// Writes a report made already to standard error (through the C library's
// own stream when that fails) and gives `status`.
int reportUncaught(const std::string& report, int status);

// Runs a program's body; a failure that escapes it is reported on standard
// error and gives `failureStatus`.
int runReportingUncaught(const std::function<int()>& body, int failureStatus);

}  // namespace mm
