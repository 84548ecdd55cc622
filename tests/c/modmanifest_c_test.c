/* The C interface called from C, as a launcher calls it: every function,
 * on a small mod made in the directory named by the one argument. Built as
 * C99 against include/modmanifest.h alone (in the build tree, against an
 * installed -dev package, and with MinGW-w64 against modmanifest.dll).
 * Prints each failed check and a closing "N passed, N failed"; the exit
 * status is 0 when none failed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "modmanifest.h"

#ifdef _WIN32
#include <direct.h>
#define make_directory(path) _mkdir(path)
#define SEPARATOR "\\"
#else
#include <sys/stat.h>
#define make_directory(path) mkdir(path, 0755)
#define SEPARATOR "/"
#endif

static int passed;
static int failed;

static void check(int holds, const char* what, int line) {
    if (holds) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED line %d: %s\n", line, what);
    }
}
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

static char scratch[4096];

static const char* path_of(const char* relative) {
    static char paths[8][8192];
    static int next;
    char* path = paths[next++ % 8];
    snprintf(path, sizeof paths[0], "%s%s%s", scratch, SEPARATOR, relative);
    return path;
}

static void write_file(const char* relative, const char* bytes) {
    FILE* file = fopen(path_of(relative), "wb");
    if (file == NULL) {
        printf("cannot write %s\n", path_of(relative));
        exit(2);
    }
    fputs(bytes, file);
    fclose(file);
}

static long size_of(const char* relative) {
    FILE* file = fopen(path_of(relative), "rb");
    long size = -1;
    if (file != NULL) {
        fseek(file, 0, SEEK_END);
        size = ftell(file);
        fclose(file);
    }
    return size;
}

struct seen {
    int findings;
    int changed;
    char last_path[256];
    int progress_calls;
    int stop_at;          /* a progress call's number, 1 on; 0: never */
    int stop_at_a_file;   /* stop at the first call that names a file */
    int calls_with_paths; /* whose path was given, and as long as path_size says */
    int bad_paths;        /* calls whose path or its size disagree */
    mm_progress first;
    mm_progress last;
};

static int on_finding(void* context, const mm_finding* finding) {
    struct seen* seen = (struct seen*)context;
    ++seen->findings;
    if (finding->kind == MM_CHANGED) ++seen->changed;
    snprintf(seen->last_path, sizeof seen->last_path, "%s", finding->path);
    return 0;
}

static int on_progress(void* context, const mm_progress* progress) {
    struct seen* seen = (struct seen*)context;
    if (seen->progress_calls == 0) seen->first = *progress;
    seen->last = *progress;
    ++seen->progress_calls;
    if (!MM_HAS_MEMBER(progress, path_size)) ++seen->bad_paths;
    if (progress->path != NULL) {
        if (strlen(progress->path) == progress->path_size) {
            ++seen->calls_with_paths;
        } else {
            ++seen->bad_paths;
        }
        if (seen->stop_at_a_file) return 1;
    } else if (progress->path_size != 0) {
        ++seen->bad_paths;
    }
    return seen->progress_calls == seen->stop_at;
}

static mm_options options_for(struct seen* seen) {
    mm_options options;
    memset(seen, 0, sizeof *seen);
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.finding = on_finding;
    options.progress = on_progress;
    options.context = seen;
    /* Never due on the way: the start and the end alone. */
    options.progress_interval_ms = 3600 * 1000;
    return options;
}

int main(int argc, char** argv) {
    const char* text = NULL;
    mm_result* result = NULL;
    mm_counts counts;
    int exit_status = -1;
    struct seen seen;
    mm_options options;
    FILE* big;
    int i;
    mm_manifest* manifest = NULL;
    mm_manifest_line line;
    int lines = 0;

    if (argc != 2) {
        printf("usage: modmanifest_c_test SCRATCH-DIRECTORY\n");
        return 2;
    }
    snprintf(scratch, sizeof scratch, "%s", argv[1]);
    make_directory(path_of("mod"));
    make_directory(path_of("mod" SEPARATOR "sub"));
    make_directory(path_of("lone"));
    write_file("mod" SEPARATOR "mod.ini", "[mod]\n");
    write_file("mod" SEPARATOR "a.txt", "alpha");
    write_file("mod" SEPARATOR "sub" SEPARATOR "b.txt", "beta");

    CHECK(mm_version(&text) == MM_OK && strlen(text) >= 5);
    CHECK(mm_status_name(MM_DIFFERS, &text) == MM_OK && strcmp(text, "MM_DIFFERS") == 0);
    CHECK(mm_result_new(&result) == MM_OK && result != NULL);

    /* Written as the program writes it. */
    CHECK(mm_write_manifest(path_of("mod"), NULL, result) == MM_OK);
    CHECK(mm_result_message(result, &text) == MM_OK && strcmp(text, "") == 0);
    CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files == 3);
    CHECK(mm_result_exit_status(result, &exit_status) == MM_OK && exit_status == 0);
    CHECK(size_of("mod" SEPARATOR "mod.manifest") > 0);
    CHECK(mm_write_manifest(path_of("lone"), NULL, result) == MM_NOT_A_MOD);
    CHECK(mm_result_message(result, &text) == MM_OK && strcmp(text, "missing mod.ini") == 0);
    CHECK(mm_write_manifest(NULL, NULL, result) == MM_BAD_ARGUMENT);

    /* Checked: as written, then with one file changed; progress at the
       start and the end alone, the end with the final figures. */
    options = options_for(&seen);
    CHECK(mm_verify(path_of("mod"), &options, result) == MM_OK);
    CHECK(seen.findings == 0 && seen.progress_calls == 2 && seen.bad_paths == 0);
    CHECK(seen.first.path == NULL && seen.first.files_done == 0 && seen.first.bytes_expected == 15);
    CHECK(seen.last.path == NULL && seen.last.files_done == 3 && seen.last.bytes_done == 15);
    CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files == 3);
    write_file("mod" SEPARATOR "a.txt", "ALPHA");
    CHECK(mm_verify(path_of("mod"), &options, result) == MM_DIFFERS);
    CHECK(seen.changed == 1 && strcmp(seen.last_path, "a.txt") == 0);
    CHECK(mm_result_exit_status(result, &exit_status) == MM_OK && exit_status == 1);

    /* Cancelled at the first progress call: the manifest is there, empty,
       and the end is told. */
    options = options_for(&seen);
    seen.stop_at = 1;
    CHECK(mm_write_manifest(path_of("mod"), &options, result) == MM_CANCELLED);
    CHECK(seen.progress_calls == 2 && seen.last.path == NULL);
    CHECK(size_of("mod" SEPARATOR "mod.manifest") == 0);
    /* The end's answer changes nothing. */
    options = options_for(&seen);
    seen.stop_at = 2;
    CHECK(mm_write_manifest(path_of("mod"), &options, result) == MM_OK);
    CHECK(seen.progress_calls == 2);
    /* Options of an older, smaller size are refused. */
    options.size = sizeof options - 1;
    CHECK(mm_write_manifest(path_of("mod"), &options, result) == MM_BAD_ARGUMENT);

    /* On the way, each call names the file met: hashing 16 MiB takes longer
       than the shortest interval. Stopped at the first, whose end follows. */
    big = fopen(path_of("mod" SEPARATOR "sub" SEPARATOR "big.bin"), "wb");
    for (i = 0; big != NULL && i < 16 * 1024; ++i) fwrite(scratch, 1, 1024, big);
    if (big != NULL) fclose(big);
    options = options_for(&seen);
    options.progress_interval_ms = 1;
    seen.stop_at_a_file = 1;
    CHECK(mm_write_manifest(path_of("mod"), &options, result) == MM_CANCELLED);
    CHECK(seen.calls_with_paths == 1 && seen.bad_paths == 0 && seen.last.path == NULL);
    CHECK(mm_write_manifest(path_of("mod"), NULL, NULL) == MM_OK);
    options = options_for(&seen);
    options.progress_interval_ms = 1;
    CHECK(mm_verify(path_of("mod"), &options, result) == MM_OK);
    CHECK(seen.calls_with_paths >= 1 && seen.bad_paths == 0 && seen.last.files_done == 4);

    /* Against a manifest given as bytes or by its path, of some paths alone. */
    {
        static const char* const some[] = {"a.txt", "sub/b.txt", "sub" SEPARATOR "big.bin"};
        static const char* const refused[] = {"../a.txt"};
        static const char listed[] =
            "a.txt\t5\t8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8\r\n";
        write_file("saved.manifest", listed);
        write_file("mod" SEPARATOR "a.txt", "alpha");
        CHECK(mm_write_manifest(path_of("mod"), NULL, NULL) == MM_OK);
        options = options_for(&seen);
        options.manifest_bytes = listed;
        options.manifest_size = sizeof listed - 1;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_DIFFERS);
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files == 4 && counts.extra == 3);
        options.manifest_bytes = NULL;
        options.manifest_size = 0;
        options.manifest_path = path_of("saved.manifest");
        options.paths = some;
        options.path_count = 1;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_OK);
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files == 1);
        options.manifest_path = NULL;
        options.path_count = 3;
        write_file("mod" SEPARATOR "sub" SEPARATOR "b.txt", "BETA");
        seen.changed = 0;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_DIFFERS);
        CHECK(seen.changed == 1 && strcmp(seen.last_path, "sub\\b.txt") == 0);
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files == 3 && counts.changed == 1);
        options.paths = refused;
        options.path_count = 1;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_BAD_ARGUMENT);
        write_file("mod" SEPARATOR "sub" SEPARATOR "b.txt", "beta");
    }

    /* One file hashed as the writer reads it. */
    {
        const char* file = path_of("mod" SEPARATOR "a.txt");
        CHECK(mm_hash_file(file, &line, result) == MM_OK);
        CHECK(strcmp(line.path, "a.txt") == 0 && line.path_size == 5 && line.size == 5);
        CHECK(strcmp(line.digest_hex, "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8") ==
              0);
        CHECK(line.digest[0] == 0x8e && line.digest[31] == 0xf8);
        CHECK(mm_hash_file(path_of("none"), &line, result) == MM_FAILED);
        CHECK(mm_result_message(result, &text) == MM_OK && strstr(text, "none") != NULL);
    }

    /* Read line by line. */
    CHECK(mm_manifest_open(path_of("mod" SEPARATOR "mod.manifest"), &manifest, result) == MM_OK);
    while (manifest != NULL && mm_manifest_next(manifest, &line) == MM_OK) {
        ++lines;
        CHECK(strlen(line.digest_hex) == 64 && line.path_size == strlen(line.path));
    }
    CHECK(lines == 4);
    CHECK(manifest == NULL || mm_manifest_next(manifest, &line) == MM_END);
    CHECK(mm_manifest_close(manifest) == MM_OK);
    CHECK(mm_manifest_open(path_of("none"), &manifest, result) == MM_FAILED && manifest == NULL);

    CHECK(mm_result_free(result) == MM_OK);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
