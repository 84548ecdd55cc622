/*
 * Turns an exception that escapes a program's body into a report on standard error and an exit
 * status. runReportingUncaught runs the body, picks the description by the exception's type and
 * passes the text to reportUncaught, which writes it and hands the status back.
 */
#include "app/uncaught.h"

#include <cstdio>
#include <exception>
#include <new>

#include "failure/failure.h"
#include "fs/standard_streams.h"

namespace mm {

// The text opens with a line end, to stand clear of output before it, and has none at its close,
// since reportUncaught adds that.
std::string describeUncaughtFailure(std::string_view kind, std::string_view message) {
    std::string report = "\nmodmanifest: uncaught ";
    report += kind;
    report += "\n  message: ";
    report += message;
    return report;
}

std::string describeUncaughtFailure(const Exception& failure) {
    const std::source_location& where = failure.where();
    std::string report = "\nmodmanifest: uncaught ";
    report += failure.kindName();
    report += "\n  raised at ";
    report += where.file_name();
    report += ':';
    report += std::to_string(where.line());
    report += " in ";
    report += where.function_name();
    report += "\n  message: ";
    report += failure.message();
    return report;
}

int reportUncaught(const std::string& report, int status) {
    try {
        standardError().writeLine(report);
    } catch (...) {
        std::fputs(report.c_str(), stderr);
        std::fputs("\n", stderr);
    }
    return status;
}

int runReportingUncaught(const std::function<int()>& body, int failureStatus) {
    try {
        return body();
    } catch (const Exception& failure) {
        return reportUncaught(describeUncaughtFailure(failure), failureStatus);
    } catch (const std::bad_alloc& failure) {
        // std::bad_alloc derives from std::exception, so its handler must come first or the report
        // would name the general kind.
        return reportUncaught(describeUncaughtFailure("std::bad_alloc", failure.what()), failureStatus);
    } catch (const std::exception& failure) {
        return reportUncaught(describeUncaughtFailure("std::exception", failure.what()), failureStatus);
    } catch (...) {
        return reportUncaught(describeUncaughtFailure("unknown failure", "(no message)"), failureStatus);
    }
}

}  // namespace mm
