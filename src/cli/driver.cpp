// The command-line driver.
#include "cli/driver.h"

#include "app/uncaught.h"
#include "fs/standard_streams.h"
#include "app/mod_runs.h"

namespace mm {

int main(std::span<const std::string> arguments) {
    bool anyFailed = false;
    for (const std::string& argument : arguments) {
        const RunOutcome outcome = writeMod(argument, nullptr);
        switch (outcome.status) {
            case RunStatus::failed:
                // Scripts must see that a manifest is missing or incomplete.
                anyFailed = true;
                [[fallthrough]];
            case RunStatus::notAMod:
                standardError().writeLine(outcome.message);
                break;
            case RunStatus::noMemory:
            case RunStatus::unexpected:
                // Not one of the failures of writing a directory: the run ends.
                return reportUncaught(outcome.message, 1);
            default:
                break;
        }
    }
    return anyFailed ? 1 : 0;
}

}  // namespace mm
