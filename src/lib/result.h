// What a call of the C interface left in its result handle, shared by the
// files that fill it and those that hand it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/mod_runs.h"
#include "lib/sized.h"
#include "modmanifest.h"

namespace mm {

// A finding of mm_verify kept for after the call.
struct KeptFinding {
    mm_finding_kind kind = MM_CHANGED;
    std::string path;
    std::string shown;
    std::optional<std::string> reason;
    mm_error_kind errorKind = MM_ERROR_NONE;
    int systemError = 0;
};

}  // namespace mm

struct mm_result {
    std::string message;
    mm_counts counts = mm::toldWhole<mm_counts>();
    int exitStatus = 0;
    // The failure as data; its path is there only if the failure concerns one.
    mm_error_kind errorKind = MM_ERROR_NONE;
    int systemError = 0;
    std::optional<std::string> errorPath;
    std::vector<mm::KeptFinding> findings;  // with mm_options.keep_findings
    std::string heldPath;                   // mm_hash_file_w: the UTF-8 path its line points into
};

namespace mm {

// The failure of a run, or of a manifest's read, as the result gives it.
void keepFailure(const FailureFacts& facts, mm_result& result);

// The finding as mm_finding tells it: valid while `kept` is.
mm_finding toldFinding(const KeptFinding& kept) noexcept;

}  // namespace mm
