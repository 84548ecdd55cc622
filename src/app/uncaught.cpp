#include "app/uncaught.h"

#include "failure/failure.h"

namespace mm {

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
