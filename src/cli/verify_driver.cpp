#include "cli/verify_driver.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/progress.h"
#include "app/uncaught.h"
#include "app/verifier.h"
#include "fs/errno_failure.h"
#include "fs/file.h"
#include "fs/standard_streams.h"
#include "app/mod_runs.h"
#include "text/escape.h"

#ifndef MM_VERSION
#define MM_VERSION "unknown"
#endif

namespace mm {
namespace {

constexpr std::string_view program = "modmanifest-verify";
constexpr int statusMatch = 0;
constexpr int statusTrouble = verifierExit::trouble;

constexpr std::string_view usage =
    "Usage: modmanifest-verify [--quiet] [-z] [--] DIR...\n"
    "Check that each mod directory DIR holds exactly the files its mod.manifest lists.\n"
    "\n"
    "  --quiet    print no summary line\n"
    "  -z, --null end each finding with NUL, not a newline, and show its bytes as\n"
    "             they are, unescaped\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "Each finding is one line on standard output: KIND, DIR and the file's path as\n"
    "the manifest writes it, separated by tabs; KIND is changed, missing, extra or\n"
    "unreadable. A summary line for each DIR goes to standard error.\n"
    "\n"
    "Exit status: 0 if every tree matches its manifest, 1 if a tree differs,\n"
    "2 if something could not be checked.";

// A standard stream failed: nothing more can be reported there, so the run stops.
class OutputFailure : public Exception {
public:
    using Exception::Exception;
};

// Runs a write to the standard stream `stream`; its failure ends the run.
template <class Write>
void onStream(std::string_view stream, const Write& write) {
    try {
        write();
    } catch (const ErrnoException& failure) {
        throw OutputFailure(std::string(stream) + ": cannot be written (" +
                            std::string(errnoText(failure.errorNumber())) + ")");
    }
}

template <class Write>
void onOutput(const Write& write) {
    onStream("standard output", write);
}

void writeOutput(std::string_view format, std::span<const FormatValue> values) {
    onOutput([&] { standardOutput().writeFormatted(format, values); });
}

void flushOutput() {
    onOutput([] { standardOutput().flush(); });
}

// Standard error follows what standard output already holds, so the two
// read in order where they share a terminal. The flush raises when a byte of
// the line was lost, which the stream notes but the line's writing does not.
void sayFormatted(std::string_view format, std::span<const FormatValue> values) {
    flushOutput();
    onStream("standard error", [&] {
        standardError().writeFormatted(format, values);
        standardError().flush();
    });
}

void say(std::string_view message) {
    const FormatValue value(message);
    sayFormatted("%s", std::span(&value, 1));
}

int usageError(std::string_view message) {
    say(std::string(program) + ": " + std::string(message) + "\nTry '" + std::string(program) +
        " --help' for more information.");
    return statusTrouble;
}

// For people, every byte a terminal could act on is escaped; for a script
// (-z) the names are their own bytes, each finding ended by a NUL. Output
// that cannot be written stops the check; raiseStopped() then says why.
class ReportedFindings : public FindingSink {
public:
    ReportedFindings(std::string_view dir, bool raw)
        : dir_(raw ? std::string(dir) : escapeForMessage(dir)), raw_(raw) {}

    void found(Finding finding, std::string_view path, const ReadFailure* why) override {
        // Why something could not be read comes before the finding.
        if (why != nullptr) written([&] { say(why->message); });
        const std::string shown = raw_ ? std::string(path) : escapeForMessage(path);
        const FormatValue values[] = {findingName(finding), dir_, shown};
        written([&] {
            onOutput([&] {
                standardOutput().writeFormatted("%s\t%s\t%s", values,
                                                raw_ ? std::string_view("\0", 1) : "\n");
            });
        });
    }
    void raiseStopped() const {
        if (stopped_) std::rethrow_exception(stopped_);
    }

private:
    template <class Write>
    void written(const Write& write) {
        try {
            write();
        } catch (const OutputFailure&) {
            stopped_ = std::current_exception();
            throw StopRun{};
        }
    }

    std::string dir_;
    bool raw_;
    std::exception_ptr stopped_;
};

struct Options {
    bool quiet = false;
    bool null = false;
};

int run(std::span<const std::string> arguments) {
    Options options;
    std::vector<std::string_view> dirs;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            dirs.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "-z" || argument == "--null") {
            options.null = true;
        } else if (argument == "--help") {
            writeOutput("%s", std::span<const FormatValue>({FormatValue(usage)}));
            flushOutput();
            return statusMatch;
        } else if (argument == "--version") {
            writeOutput("%s %s",
                        std::span<const FormatValue>({FormatValue(program), FormatValue(MM_VERSION)}));
            flushOutput();
            return statusMatch;
        } else {
            return usageError((argument.starts_with("--") ? "unrecognized option '" : "invalid option '") +
                              escapeForMessage(argument) + "'");
        }
    }
    if (dirs.empty()) return usageError("missing directory operand");
    int worst = statusMatch;
    for (const std::string_view dir : dirs) {
        ReportedFindings findings(dir, options.null);
        const RunOutcome outcome = checkMod(dir, findings, nullptr);
        findings.raiseStopped();
        if (outcome.status == RunStatus::unexpected || outcome.status == RunStatus::noMemory) {
            // Not one of the failures of checking a directory: the run ends.
            return reportUncaught(outcome.message, statusTrouble);
        }
        // A walked tree's line is its summary.
        if (!outcome.message.empty() && !(outcome.walked && options.quiet)) say(outcome.message);
        worst = std::max(worst, outcome.exitStatus);
    }
    flushOutput();
    return worst;
}

}  // namespace

int verifyMain(std::span<const std::string> arguments) {
    try {
        return run(arguments);
    } catch (const OutputFailure& failure) {
        try {
            standardError().writeLine(std::string(program) + ": " + failure.message());
        } catch (const ErrnoException&) {
            // Standard error is the stream that failed: the status alone tells.
        }
        return statusTrouble;
    }
}

}  // namespace mm
