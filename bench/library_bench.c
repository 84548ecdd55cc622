/* The verifier in-process through the C library, for timing against the
 * program modmanifest-verify on the same tree:
 *     library_bench [--progress] DIR
 * checks DIR once with mm_verify (with --progress, a progress callback that
 * does nothing but count), prints the status and the counts, and exits 0
 * when the tree matches. */
#include <stdio.h>
#include <string.h>

#include "modmanifest.h"

static int counted(void* context, const mm_progress* progress) {
    (void)progress;
    ++*(unsigned long*)context;
    return 0;
}

int main(int argc, char** argv) {
    const int watched = argc == 3 && strcmp(argv[1], "--progress") == 0;
    mm_options options;
    mm_result* result = NULL;
    mm_counts counts;
    unsigned long calls = 0;
    mm_status status;
    if (argc != 2 + watched) {
        fprintf(stderr, "usage: library_bench [--progress] DIR\n");
        return 2;
    }
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.progress = watched ? counted : NULL;
    options.context = &calls;
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    if (mm_result_new(&result) != MM_OK) return 2;
    status = mm_verify(argv[argc - 1], &options, result);
    mm_result_counts(result, &counts);
    fprintf(stderr, "%s: %llu files checked, %lu progress calls\n", mm_status_name(status),
            (unsigned long long)counts.checked, calls);
    mm_result_free(result);
    return status == MM_OK ? 0 : 1;
}
