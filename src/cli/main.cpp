// The program's entry point: gathers the arguments and runs the driver; a
// failure that escapes it is reported, and the run ends with status 1.
#include "cli/driver.h"
#include "app/uncaught.h"
#include "fs/process.h"

int main(int argc, char** argv) {
    return mm::runReportingUncaught(
        [&] {
            mm::prepareProcess();
            return mm::main(mm::commandLine(argc, argv));
        },
        1);
}
