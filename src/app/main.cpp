// The program's entry point: gathers the arguments, runs the driver, and
// reports a failure that escapes it.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/uncaught.h"
#include "failure/failure.h"
#include "fs/standard_streams.h"
#include "fs/process.h"

namespace {

// Returns the exit status for main to pass on, 1 whether or not the report could be written.
int reportUncaught(const std::string& report) {
    try {
        mm::standardError().writeLine(report);
    } catch (...) {
        // fputs signals failure by its return value, not by throwing, so this fallback raises
        // nothing new.
        std::fputs(report.c_str(), stderr);
        std::fputs("\n", stderr);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Inside the try, so that a failure here or in gathering the arguments is reported too.
        mm::prepareProcess();
        return mm::main(mm::commandLine(argc, argv));
    } catch (const mm::Exception& failure) {
        return reportUncaught(mm::describeUncaughtFailure(failure));
    } catch (const std::bad_alloc& failure) {
        // Must stand before std::exception, its base, which would otherwise catch it first.
        return reportUncaught(mm::describeUncaughtFailure("std::bad_alloc", failure.what()));
    } catch (const std::exception& failure) {
        return reportUncaught(mm::describeUncaughtFailure("std::exception", failure.what()));
    } catch (...) {
        return reportUncaught(mm::describeUncaughtFailure("unknown failure", "(no message)"));
    }
}
