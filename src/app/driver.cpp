// The command-line driver.
#include "app/driver.h"

#include <cstdint>

#include "app/manifest.h"
#include "fs/failures.h"
#include "fs/file.h"
#include "fs/path.h"
#include "fs/platform.h"

namespace mm {
namespace {

bool exists(std::string_view path, std::uint32_t& attributes, platform::ErrorCode& error) {
    return platform::current().fileAttributes(path, attributes, error);
}

}  // namespace

int main(std::span<const std::string> arguments) {
    bool anyFailed = false;
    for (const std::string& argument : arguments) {
        std::uint32_t attributes = 0;
        platform::ErrorCode error = 0;
        if (!exists(argument, attributes, error)) continue;
        if (!exists(argument, attributes, error)) throw FileException(argument, error);
        if ((attributes & platform::attributeDirectory) == 0) continue;
        if (!exists(joinPath({argument, "mod.ini"}), attributes, error)) {
            standardError().writeLine("missing mod.ini");
            continue;
        }
        try {
            generateManifest(makeAbsolute(argument));
        } catch (const Exception& failure) {
            standardError().writeLine(failure.message());
            // Scripts must see that a manifest is missing or incomplete.
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}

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

}  // namespace mm
