/* The C interface called from C, as a launcher calls it: every function,
 * on a small mod made in the directory named by the one argument. Built as
 * C99 against include/modmanifest.h alone (in the build tree, against an
 * installed -dev package, and with MinGW-w64 against modmanifest.dll).
 * Prints each failed check and a closing "N passed, N failed"; the exit
 * status is 0 when none failed. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* symlink */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "modmanifest.h"

#ifdef _WIN32
#include <direct.h>
#include <wchar.h>
#define make_directory(path) _mkdir(path)
#define SEPARATOR "\\"
#else
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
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
    if (!MM_HAS_MEMBER(progress, bytes_expected)) return 1;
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

/* What the checks below ask the library for, each structure's size set,
   the options keeping findings. */
struct asked {
    mm_counts counts;
    mm_error error;
    mm_finding finding;
    mm_options options;
};

static void asked_init(struct asked* data) {
    memset(data, 0, sizeof *data);
    data->counts.size = sizeof data->counts;
    data->error.size = sizeof data->error;
    data->finding.size = sizeof data->finding;
    data->options.size = sizeof data->options;
    data->options.keep_findings = 1;
}

/* Each count from its own member, each failure as data, and the findings
   kept in the result. */
static void check_as_data(mm_result* result) {
    struct asked data;
    size_t count = 99;
    asked_init(&data);
    make_directory(path_of("data"));
    write_file("data" SEPARATOR "mod.ini", "[mod]\n");
    write_file("data" SEPARATOR "a.txt", "alpha");
    write_file("data" SEPARATOR "b.txt", "beta");
    CHECK(mm_write_manifest(path_of("data"), NULL, result) == MM_OK);
    CHECK(remove(path_of("data" SEPARATOR "b.txt")) == 0);
    write_file("data" SEPARATOR "c.txt", "gamma");
    write_file("data" SEPARATOR "d.txt", "delta");

    /* 1 missing and 2 extra, each in its own member; the findings kept. */
    CHECK(mm_verify(path_of("data"), &data.options, result) == MM_DIFFERS);
    CHECK(mm_result_counts(result, &data.counts) == MM_OK && data.counts.missing == 1 &&
          data.counts.extra == 2 && data.counts.changed == 0 && data.counts.unreadable == 0 &&
          data.counts.checked == 5 && data.counts.files_written == 0);
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_NONE &&
          data.error.path == NULL);
    CHECK(mm_result_finding_count(result, &count) == MM_OK && count == 3);
    CHECK(mm_result_finding(result, 0, &data.finding) == MM_OK && data.finding.kind == MM_EXTRA &&
          (strcmp(data.finding.path, "c.txt") == 0 || strcmp(data.finding.path, "d.txt") == 0) &&
          data.finding.reason == NULL && data.finding.error_kind == MM_ERROR_NONE);
    CHECK(mm_result_finding(result, 2, &data.finding) == MM_OK && data.finding.kind == MM_MISSING &&
          strcmp(data.finding.shown, "b.txt") == 0);
    CHECK(mm_result_finding(result, 3, &data.finding) == MM_BAD_ARGUMENT);
    data.finding.size = sizeof(size_t);
    CHECK(mm_result_finding(result, 0, &data.finding) == MM_BAD_ARGUMENT);
    data.finding.size = sizeof data.finding;

    /* A call refused for its arguments leaves its own counts, not the last call's. */
    CHECK(mm_verify(NULL, &data.options, result) == MM_BAD_ARGUMENT);
    CHECK(mm_result_counts(result, &data.counts) == MM_OK && data.counts.missing == 0 &&
          data.counts.extra == 0 && data.counts.checked == 0);
    CHECK(mm_result_finding_count(result, &count) == MM_OK && count == 0);
    CHECK(mm_verify(path_of("data"), &data.options, result) == MM_DIFFERS);
    data.options.size = sizeof(size_t);
    CHECK(mm_verify(path_of("data"), &data.options, result) == MM_BAD_ARGUMENT);
    data.options.size = sizeof data.options;
    CHECK(mm_result_counts(result, &data.counts) == MM_OK && data.counts.missing == 0 &&
          data.counts.extra == 0);
    data.error.size = sizeof(size_t);
    CHECK(mm_result_error(result, &data.error) == MM_BAD_ARGUMENT);
    data.error.size = sizeof data.error;

    /* Not kept unless asked for. */
    CHECK(mm_verify(path_of("data"), NULL, result) == MM_DIFFERS);
    CHECK(mm_result_finding_count(result, &count) == MM_OK && count == 0);

    /* A path that is no directory, and a manifest that breaks the format. */
    CHECK(mm_verify(path_of("data" SEPARATOR "a.txt"), NULL, result) == MM_UNCHECKED);
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_NOT_A_DIRECTORY &&
          data.error.path != NULL && strcmp(data.error.path, path_of("data" SEPARATOR "a.txt")) == 0 &&
          data.error.path_size == strlen(data.error.path));
    write_file("data" SEPARATOR "mod.manifest", "no line of a manifest\n");
    CHECK(mm_verify(path_of("data"), NULL, result) == MM_UNCHECKED);
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_MALFORMED_MANIFEST &&
          data.error.path != NULL && strcmp(data.error.path, path_of("data" SEPARATOR "mod.manifest")) == 0);
    CHECK(remove(path_of("data" SEPARATOR "mod.manifest")) == 0);
    CHECK(mm_verify(path_of("data"), NULL, result) == MM_UNCHECKED);
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_NOT_FOUND &&
          data.error.system_error != 0);
}

#ifndef _WIN32
/* The lines in the file of `relative`. */
static long lines_of(const char* relative) {
    FILE* file = fopen(path_of(relative), "rb");
    long lines = 0;
    int c;
    if (file == NULL) return -1;
    while ((c = fgetc(file)) != EOF) lines += c == '\n';
    fclose(file);
    return lines;
}

/* A write that fails part way reports the lines it wrote, and why (the
   listing's order says how many: the unit tests fail the 4th file); a file
   that cannot be read is a finding that carries the same. */
static void check_failed_part_way(mm_result* result) {
    struct asked data;
    asked_init(&data);
    make_directory(path_of("part"));
    write_file("part" SEPARATOR "mod.ini", "[mod]\n");
    write_file("part" SEPARATOR "a.txt", "alpha");
    write_file("part" SEPARATOR "b.txt", "beta");
    CHECK(symlink("nothing-there", path_of("part" SEPARATOR "z-link")) == 0);
    CHECK(mm_write_manifest(path_of("part"), NULL, result) == MM_FAILED);
    CHECK(mm_result_counts(result, &data.counts) == MM_OK &&
          (long)data.counts.files_written == lines_of("part" SEPARATOR "mod.manifest"));
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_NOT_FOUND &&
          data.error.system_error == ENOENT && data.error.path != NULL &&
          strcmp(data.error.path, path_of("part" SEPARATOR "z-link")) == 0);

    CHECK(remove(path_of("part" SEPARATOR "z-link")) == 0);
    CHECK(mm_write_manifest(path_of("part"), NULL, result) == MM_OK);
    CHECK(remove(path_of("part" SEPARATOR "a.txt")) == 0);
    CHECK(symlink("nothing-there", path_of("part" SEPARATOR "a.txt")) == 0);
    CHECK(mm_verify(path_of("part"), &data.options, result) == MM_UNCHECKED);
    CHECK(mm_result_finding(result, 0, &data.finding) == MM_OK && data.finding.kind == MM_UNREADABLE &&
          data.finding.reason != NULL && data.finding.error_kind == MM_ERROR_NOT_FOUND &&
          data.finding.system_error == ENOENT);
    CHECK(mm_result_error(result, &data.error) == MM_OK && data.error.kind == MM_ERROR_NOT_FOUND &&
          data.error.system_error == ENOENT &&
          strcmp(data.error.path, path_of("part" SEPARATOR "a.txt")) == 0);
}
#endif

#ifdef _WIN32
/* The calls that take a path, given UTF-16: a folder whose name no code page
   holds whole. */
static void check_wide(mm_result* result) {
    wchar_t mod[4096], file[4200];
    const wchar_t* const name = L"\\mod-\u00e9\u4e2d\U0001F600";
    const wchar_t lone[] = {L'x', 0xD800, 0};
    mm_manifest* manifest = NULL;
    mm_manifest_line line;
    mm_counts counts;
    FILE* marker;
    size_t at;
    for (at = 0; scratch[at] != '\0'; ++at)
        mod[at] = (unsigned char)scratch[at]; /* an ASCII scratch folder */
    mod[at] = L'\0';
    wcscat(mod, name);
    CHECK(_wmkdir(mod) == 0);
    swprintf(file, sizeof file / sizeof file[0], L"%ls\\mod.ini", mod);
    marker = _wfopen(file, L"wb");
    CHECK(marker != NULL);
    if (marker != NULL) fclose(marker);
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    CHECK(mm_write_manifest_w(mod, NULL, result) == MM_OK);
    CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files_written == 1);
    CHECK(mm_verify_w(mod, NULL, result) == MM_OK);
    swprintf(file, sizeof file / sizeof file[0], L"%ls\\mod.manifest", mod);
    CHECK(mm_manifest_open_w(file, &manifest, result) == MM_OK && manifest != NULL);
    CHECK(mm_manifest_close(manifest) == MM_OK);
    /* The hashed line's path lies in the result, the path as UTF-8. */
    swprintf(file, sizeof file / sizeof file[0], L"%ls\\mod.ini", mod);
    memset(&line, 0, sizeof line);
    line.size = sizeof line;
    CHECK(mm_hash_file_w(file, &line, result) == MM_OK && strcmp(line.path, "mod.ini") == 0 &&
          line.file_size == 0);
    CHECK(mm_hash_file_w(file, &line, NULL) == MM_BAD_ARGUMENT);
    CHECK(mm_hash_file_w(lone, &line, result) == MM_BAD_ARGUMENT);
    CHECK(mm_verify_w(lone, NULL, result) == MM_BAD_ARGUMENT);
    CHECK(mm_verify_w(NULL, NULL, result) == MM_BAD_ARGUMENT);
    CHECK(mm_manifest_open_w(lone, &manifest, result) == MM_BAD_ARGUMENT && manifest == NULL);
}
#endif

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

    /* The library that runs is the header's. */
    CHECK(strcmp(mm_version(), MM_VERSION) == 0 && mm_version_number() == MM_VERSION_NUMBER);
    CHECK(MM_VERSION_MAJOR == 1 && MM_VERSION_NUMBER >= 10000);
    CHECK(strcmp(mm_status_name(MM_DIFFERS), "MM_DIFFERS") == 0);
    CHECK(strcmp(mm_status_text((mm_status)5), "unknown status") == 0);
    CHECK(!MM_IS_ERROR(MM_DIFFERS) && MM_IS_ERROR(MM_UNCHECKED));
    /* The compressions in use: static text naming the single stream and the lanes. */
    text = mm_compressions();
    CHECK(text != NULL && strncmp(text, "SHA-256: ", 9) == 0 && strstr(text, "; lanes: ") != NULL);
    CHECK(mm_compressions() == text);
    CHECK(mm_result_new(&result) == MM_OK && result != NULL);
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;

    /* Written as the program writes it. */
    CHECK(mm_write_manifest(path_of("mod"), NULL, result) == MM_OK);
    CHECK(mm_result_message(result, &text) == MM_OK && strcmp(text, "") == 0);
    CHECK(mm_result_counts(result, &counts) == MM_OK && counts.files_written == 3 && counts.checked == 0);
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
    CHECK(mm_result_counts(result, &counts) == MM_OK && counts.checked == 3 && counts.files_written == 0);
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
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.checked == 4 && counts.extra == 3);
        options.manifest_bytes = NULL;
        options.manifest_size = 0;
        options.manifest_path = path_of("saved.manifest");
        options.paths = some;
        options.path_count = 1;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_OK);
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.checked == 1);
        options.manifest_path = NULL;
        options.path_count = 3;
        write_file("mod" SEPARATOR "sub" SEPARATOR "b.txt", "BETA");
        seen.changed = 0;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_DIFFERS);
        CHECK(seen.changed == 1 && strcmp(seen.last_path, "sub\\b.txt") == 0);
        CHECK(mm_result_counts(result, &counts) == MM_OK && counts.checked == 3 && counts.changed == 1);
        options.paths = refused;
        options.path_count = 1;
        CHECK(mm_verify(path_of("mod"), &options, result) == MM_BAD_ARGUMENT);
        write_file("mod" SEPARATOR "sub" SEPARATOR "b.txt", "beta");
    }

    /* One file hashed as the writer reads it. */
    {
        const char* file = path_of("mod" SEPARATOR "a.txt");
        mm_error error;
        memset(&line, 0, sizeof line);
        line.size = sizeof line;
        CHECK(mm_hash_file(file, &line, result) == MM_OK);
        CHECK(strcmp(line.path, "a.txt") == 0 && line.path_size == 5 && line.file_size == 5 &&
              line.size == sizeof line);
        CHECK(strcmp(line.digest_hex, "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8") ==
              0);
        CHECK(line.digest[0] == 0x8e && line.digest[31] == 0xf8);
        CHECK(mm_hash_file(path_of("none"), &line, result) == MM_FAILED);
        CHECK(mm_result_message(result, &text) == MM_OK && strstr(text, "none") != NULL);
        memset(&error, 0, sizeof error);
        error.size = sizeof error;
        CHECK(mm_result_error(result, &error) == MM_OK && error.kind == MM_ERROR_NOT_FOUND &&
              error.system_error != 0 && error.path != NULL && strcmp(error.path, path_of("none")) == 0);
        line.size = sizeof(size_t);
        CHECK(mm_hash_file(file, &line, result) == MM_BAD_ARGUMENT);
        line.size = sizeof line;
    }

    /* Options of a size below 1.0's are refused. */
    options.size = sizeof(size_t);
    CHECK(mm_verify(path_of("mod"), &options, result) == MM_BAD_ARGUMENT);
    options.size = sizeof options;

    /* Read line by line. */
    memset(&line, 0, sizeof line);
    line.size = sizeof line;
    CHECK(mm_manifest_open(path_of("mod" SEPARATOR "mod.manifest"), &manifest, result) == MM_OK);
    while (manifest != NULL && mm_manifest_next(manifest, &line) == MM_OK) {
        ++lines;
        CHECK(strlen(line.digest_hex) == 64 && line.path_size == strlen(line.path));
    }
    CHECK(lines == 4);
    CHECK(manifest == NULL || mm_manifest_next(manifest, &line) == MM_END);
    CHECK(mm_manifest_close(manifest) == MM_OK);
    CHECK(mm_manifest_open(path_of("none"), &manifest, result) == MM_FAILED && manifest == NULL);
    check_as_data(result);
#ifdef _WIN32
    check_wide(result);
#else
    check_failed_part_way(result);
#endif

    CHECK(mm_result_free(result) == MM_OK);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
