/*
 * Passes process start-up to the current platform and turns the argument list it gives into UTF-8
 * strings.
 */
#include "fs/process.h"

#include "fs/file_failure.h"
#include "fs/system_text.h"
#include "platform/platform.h"

namespace mm {

void prepareProcess() { platform::current().prepareProcess(); }

std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<platform::SystemText> system;
    if (const SystemCode error = platform::current().commandLine(argc, argv, system)) {
        throw callFailure("the command line", error);
    }
    std::vector<std::string> arguments;
    arguments.reserve(system.size());
    // An ill-formed argument is converted leniently rather than making the whole list fail.
    for (const platform::SystemText& argument : system) arguments.push_back(fromSystemTextLenient(argument));
    return arguments;
}

}  // namespace mm
