// The report of a failure that escaped a program's driver: its exact lines on
// standard error and the status the program ends with.
#include "app/uncaught.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "platform_double.h"

namespace mm {
namespace {

using testing::PlatformDouble;

class Uncaught : public ::testing::Test {
protected:
    // The callback appends to `written_` through `this`, so output gathers over a whole test; a
    // test that runs several bodies clears it between them.
    Uncaught() {
        double_.captureStandardError([this](std::string_view bytes) { written_.append(bytes); });
    }

    // What reached standard error, one entry a line, whatever the line end.
    std::vector<std::string> lines() const {
        // Starting with one empty entry keeps the empty pieces at both ends: "\nab\r\n" gives "",
        // "ab" and "". That is why the expected reports begin and end with "". No output at all
        // still gives one empty entry.
        std::vector<std::string> result(1);
        for (const char c : written_) {
            if (c == '\n') {
                if (result.back().ends_with('\r')) result.back().pop_back();
                result.emplace_back();
            } else {
                result.back().push_back(c);
            }
        }
        return result;
    }

    PlatformDouble double_;
    std::string written_;
};

// The writer ends with 1 after such a report, the verifier with 2.
constexpr int programStatuses[] = {1, 2};

TEST_F(Uncaught, AFailureOfTheToolIsReportedWithItsKindPlaceAndMessage) {
    // Taken once and handed to the exception, so the expected line can be built from the same
    // place. Without it the report would depend on where the throw stands inside the lambda.
    const std::source_location raisedAt = std::source_location::current();
    const std::vector<std::string> expected = {
        "",
        "modmanifest: uncaught UTFException",
        "  raised at " + std::string(raisedAt.file_name()) + ":" + std::to_string(raisedAt.line()) + " in " +
            raisedAt.function_name(),
        "  message: a: file name is not valid UTF-8",
        "",
    };
    for (const int failureStatus : programStatuses) {
        SCOPED_TRACE(failureStatus);
        written_.clear();
        const int status = runReportingUncaught(
            [&]() -> int { throw UTFException("a: file name is not valid UTF-8", raisedAt); }, failureStatus);
        EXPECT_EQ(status, failureStatus);
        EXPECT_EQ(lines(), expected);
    }
}

TEST_F(Uncaught, OtherFailuresAreReportedWithAKindAndAMessageOnly) {
    // The bodies do nothing but throw, so each lambda names `int` as its result; otherwise it
    // would return void and not fit the function type. The text of bad_alloc differs between
    // standard libraries and is therefore asked of the library itself. A runtime_error is reported
    // under the general kind, not its own name.
    const struct {
        const char* name;
        std::function<int()> body;
        std::vector<std::string> report;
    } cases[] = {
        {"out of memory",
         []() -> int { throw std::bad_alloc(); },
         {"", "modmanifest: uncaught std::bad_alloc", std::string("  message: ") + std::bad_alloc().what(),
          ""}},
        {"the standard library's",
         []() -> int { throw std::runtime_error("no room left"); },
         {"", "modmanifest: uncaught std::exception", "  message: no room left", ""}},
        {"anything else",
         []() -> int { throw 42; },
         {"", "modmanifest: uncaught unknown failure", "  message: (no message)", ""}},
    };
    for (const auto& c : cases) {
        for (const int failureStatus : programStatuses) {
            SCOPED_TRACE(::testing::Message() << c.name << ", status " << failureStatus);
            written_.clear();
            EXPECT_EQ(runReportingUncaught(c.body, failureStatus), failureStatus);
            EXPECT_EQ(lines(), c.report);
        }
    }
}

TEST_F(Uncaught, ABodyThatReturnsGivesItsOwnStatusAndNoReport) {
    // The failure status is 2, so 0 and 1 show that the body's own status comes through. For 2 the
    // number alone could not tell a return from a failure; the empty output does.
    for (const int status : {0, 1, 2}) {
        EXPECT_EQ(runReportingUncaught([status] { return status; }, 2), status);
    }
    // Compared as raw bytes, because lines() gives one empty entry for no output as well. The text
    // gathers over all three turns, so one look at the end covers them.
    EXPECT_EQ(written_, "");
}

}  // namespace
}  // namespace mm
