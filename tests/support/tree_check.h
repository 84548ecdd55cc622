// The writer and the check of a mod directory as tests make them: by the
// directory's path alone, opened here as the programs open it, and what the
// check reports recorded.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.h"
#include "app/manifest_reader.h"
#include "app/mod_directory.h"
#include "app/verifier.h"

namespace mm::testing {

// `dir` is the mod directory's absolute path. Raises the failure of opening it.
inline void generateManifest(std::string_view dir) { mm::generateManifest(ModDirectory(dir), dir); }

// `dir` is the mod directory's absolute path. Raises the failure of opening it.
inline VerifyCounts verifyTree(std::string_view dir, const Manifest& manifest, FindingSink& sink) {
    return mm::verifyTree(ModDirectory(dir), dir, manifest, sink);
}

// What a check reports, in the order it reports it.
class RecordedFindings : public FindingSink {
public:
    void found(Finding finding, std::string_view path, const ReadFailure* why) override {
        if (why != nullptr) {
            failures.push_back(why->facts);
            messages.push_back(why->message);
            said.push_back("! " + why->message);
        }
        findings.push_back(std::string(findingName(finding)) + " " + std::string(path));
        said.push_back(findings.back());
    }

    std::vector<std::string> sortedFindings() const {
        std::vector<std::string> sorted = findings;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::vector<std::string> findings;  // "kind path"
    std::vector<std::string> messages;
    std::vector<FailureFacts> failures;  // each unreadable finding's, as data
    std::vector<std::string> said;       // both as they came, a message as "! message"
};

}  // namespace mm::testing
