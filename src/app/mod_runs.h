// What the two programs do for one argument, as the library does it for
// anyone: a mod directory's manifest written, or its tree checked. The
// programs add their arguments and their output; the C interface
// (include/modmanifest.h) adds its checks of what it is given. Neither run
// raises: every way it ends is an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/verifier.h"
#include "app/vocabulary.h"

namespace mm {

class ProgressWatch;

// Each the library's status of the same value.
enum class RunStatus : int {
    done = of(Status::ok),                // the manifest written whole; the tree as its manifest lists it
    passedOver = of(Status::passedOver),  // the path names nothing, or a file: nothing said
    notAMod = of(Status::notAMod),        // a directory that holds no entry mod.ini
    failed = of(Status::failed),          // a failure, its message the program's line
    differs = of(Status::differs),        // the check: a file changed, missing or extra
    unchecked = of(Status::unchecked),    // the check: something could not be checked
    cancelled = of(Status::cancelled),    // the watcher or the sink stopped the run
    noMemory = of(Status::noMemory),      // memory ran out; the message is the program's report of it
    unexpected =
        of(Status::unexpected),  // a failure the programs report as unexpected; the message is that report
};

struct RunOutcome {
    RunStatus status = RunStatus::done;
    // The line the program prints for it, or empty; for a tree walked, the
    // check's summary (which the verifier leaves out with --quiet).
    std::string message;
    // The writer: the whole lines that reached the file, however the run ended.
    std::uint64_t filesWritten = 0;
    // The check: its counts, which stand when `walked` (the tree was walked).
    VerifyCounts counts;
    bool walked = false;
    int exitStatus = 0;  // what the program gives for this one argument
    // A failed or unchecked run's failure as data; a check that could not
    // read some files gives the first one's.
    FailureFacts error;
};

// As modmanifest does for the argument `argument`: passed over, "missing
// mod.ini", the manifest written, or the failure's message.
RunOutcome writeMod(std::string_view argument, ProgressWatch* watch) noexcept;

// What a check is made against and of, where not the mod's own manifest and
// its whole tree.
struct CheckRequest {
    std::optional<std::string> manifestPath;                     // another manifest file
    std::optional<std::span<const std::uint8_t>> manifestBytes;  // a manifest in memory
    std::optional<std::vector<std::string>> paths;               // only these listed paths (verifyPaths)
};

// How messages name a manifest given in memory.
inline constexpr std::string_view manifestBytesName = "(manifest bytes)";

// As modmanifest-verify does for the directory `argument`: its findings to
// `sink`, in order, and the summary's counts. The sink may stop the run by
// raising StopRun.
RunOutcome checkMod(std::string_view argument, FindingSink& sink, ProgressWatch* watch,
                    const CheckRequest& request = {}) noexcept;

}  // namespace mm
