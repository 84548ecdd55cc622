// The command-line driver.
#include "app/driver.h"

#include <optional>

#include "app/manifest.h"
#include "app/mod_directory.h"
#include "failure/failure.h"
#include "fs/current_directory.h"
#include "fs/standard_streams.h"
#include "fs/path_query.h"
#include "path/path.h"

namespace mm {

int main(std::span<const std::string> arguments) {
    bool anyFailed = false;
    const auto report = [&anyFailed](const Exception& failure) {
        standardError().writeLine(failure.message());
        // Scripts must see that a manifest is missing or incomplete.
        anyFailed = true;
    };
    for (const std::string& argument : arguments) {
        const PathStatus named = queryPath(argument);
        if (!named.exists()) {
            // Only "nothing there" is passed over: a path that cannot be
            // searched, for one, may well name a mod.
            if (named.namesNothing()) continue;
            try {
                named.raise();
            } catch (const Exception& failure) {
                report(failure);
            }
            continue;
        }
        const PathStatus status = queryPath(argument);
        if (!status.exists()) status.raise();
        if (!status.isDirectory()) continue;
        std::optional<ModDirectory> mod;
        bool marked = false;
        try {
            marked = mod.emplace(argument).isMarked();
        } catch (const Exception& failure) {
            // It may well be a mod: that it could not be examined is a failure.
            report(failure);
            continue;
        }
        if (!marked) {
            standardError().writeLine("missing mod.ini");
            continue;
        }
        try {
            generateManifest(*mod, makeAbsolute(argument, currentDirectory));
        } catch (const Exception& failure) {
            report(failure);
        }
    }
    return anyFailed ? 1 : 0;
}

}  // namespace mm
