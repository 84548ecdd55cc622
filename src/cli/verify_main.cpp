// modmanifest-verify's entry point. Anything that escapes the driver means a
// tree could not be checked: status 2, never one that reads as a result.
#include "app/uncaught.h"
#include "cli/verify_driver.h"
#include "fs/standard_streams.h"
#include "fs/process.h"

int main(int argc, char** argv) {
    // Its output is read by the tools of the platform it runs on, which split
    // lines as that platform ends them; the writer's messages keep CR LF.
    const mm::PlatformLineEnds lineEnds;
    return mm::runReportingUncaught(
        [&] {
            mm::prepareProcess();
            return mm::verifyMain(mm::commandLine(argc, argv));
        },
        2);
}
