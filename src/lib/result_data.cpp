// What a result gives as data besides its message and counts: the failure's
// kind, number and path, and the findings kept.
#include "lib/result.h"

namespace mm {

// Moves a failure into the result and hands it and the kept findings out as C structs. The strings
// in those structs are pointers into the result, not copies, so they last only as long as its
// strings stay unchanged.
void keepFailure(const FailureFacts& facts, mm_result& result) {
    // Converted by number, so both enums must keep the same values.
    result.errorKind = static_cast<mm_error_kind>(facts.kind);
    result.systemError = facts.systemError;
    if (facts.path.empty()) {
        // Drops a path left by an earlier failure.
        result.errorPath.reset();
    } else {
        result.errorPath = facts.path;
    }
}

mm_finding toldFinding(const KeptFinding& kept) noexcept {
    mm_finding told = toldWhole<mm_finding>();
    told.kind = kept.kind;
    told.path = kept.path.c_str();
    told.path_size = kept.path.size();
    told.shown = kept.shown.c_str();
    // NULL means no reason was kept, which differs from an empty one.
    told.reason = kept.reason ? kept.reason->c_str() : nullptr;
    told.error_kind = kept.errorKind;
    told.system_error = kept.systemError;
    return told;
}

}  // namespace mm

extern "C" {

mm_status mm_result_error(const mm_result* result, mm_error* error) {
    if (result == nullptr || error == nullptr) return MM_BAD_ARGUMENT;
    mm_error told = mm::toldWhole<mm_error>();
    told.kind = result->errorKind;
    told.system_error = result->systemError;
    if (result->errorPath) {
        told.path = result->errorPath->c_str();
        told.path_size = result->errorPath->size();
    }
    return mm::handedOut(told, error) ? MM_OK : MM_BAD_ARGUMENT;
}

mm_status mm_result_finding_count(const mm_result* result, size_t* count) {
    if (result == nullptr || count == nullptr) return MM_BAD_ARGUMENT;
    *count = result->findings.size();
    return MM_OK;
}

mm_status mm_result_finding(const mm_result* result, size_t index, mm_finding* finding) {
    // With two findings, indexes 0 and 1 pass and 2 is refused; with none, every index is.
    if (result == nullptr || finding == nullptr || index >= result->findings.size()) return MM_BAD_ARGUMENT;
    return mm::handedOut(mm::toldFinding(result->findings[index]), finding) ? MM_OK : MM_BAD_ARGUMENT;
}

}  // extern "C"
