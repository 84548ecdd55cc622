// The command-line driver.
#include "app/driver.h"

#include "app/manifest.h"
#include "failure/failure.h"
#include "fs/current_directory.h"
#include "fs/file.h"
#include "fs/path_query.h"
#include "path/path.h"

namespace mm {

int main(std::span<const std::string> arguments) {
    bool anyFailed = false;
    for (const std::string& argument : arguments) {
        if (!queryPath(argument).exists()) continue;
        const PathStatus status = queryPath(argument);
        if (!status.exists()) status.raise();
        if (!status.isDirectory()) continue;
        if (!queryPath(joinPath({argument, "mod.ini"})).exists()) {
            standardError().writeLine("missing mod.ini");
            continue;
        }
        try {
            generateManifest(makeAbsolute(argument, currentDirectory));
        } catch (const Exception& failure) {
            standardError().writeLine(failure.message());
            // Scripts must see that a manifest is missing or incomplete.
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}

}  // namespace mm
