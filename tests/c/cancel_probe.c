/* The library stopped by its progress callback, for the fault suite to trace:
 *     modmanifest_cancel_probe write|verify DIR STOP [LISTED-PATH...]
 * calls mm_write_manifest or mm_verify (of the listed paths alone, if any) on DIR with a progress callback
 * that answers non-zero at its STOP-th call (0: never) and takes longer than the shortest interval, which it
 * asks for, so that every chance to tell is taken. Prints the status's name and the number of calls, the
 * end's included. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "modmanifest.h"

struct watch {
    long calls;
    long stop_at;
};

static int told(void* context, const mm_progress* progress) {
    struct watch* watch = (struct watch*)context;
    const struct timespec pause = {0, 2 * 1000 * 1000};
    (void)progress;
    nanosleep(&pause, NULL);
    return ++watch->calls == watch->stop_at;
}

int main(int argc, char** argv) {
    struct watch watch = {0, 0};
    mm_options options;
    mm_status status;
    if (argc < 4 || (strcmp(argv[1], "write") != 0 && strcmp(argv[1], "verify") != 0)) {
        fprintf(stderr, "usage: modmanifest_cancel_probe write|verify DIR STOP [LISTED-PATH...]\n");
        return 2;
    }
    watch.stop_at = strtol(argv[3], NULL, 10);
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.progress = told;
    options.context = &watch;
    options.progress_interval_ms = 1;
    if (argc > 4) {
        options.paths = (const char* const*)(argv + 4);
        options.path_count = (size_t)(argc - 4);
    }
    status = strcmp(argv[1], "write") == 0 ? mm_write_manifest(argv[2], &options, NULL)
                                           : mm_verify(argv[2], &options, NULL);
    printf("%s %ld\n", mm_status_name(status), watch.calls);
    return 0;
}
