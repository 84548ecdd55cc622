#include "fs/process.h"

#include "platform/platform.h"

namespace mm {

void prepareProcess() { platform::current().prepareProcess(); }

std::vector<std::string> commandLine(int argc, char** argv) {
    return platform::current().commandLine(argc, argv);
}

}  // namespace mm
