/* modmanifest.h: the mod manifest writer and verifier as a C library.

   mm_write_manifest writes a mod directory's mod.manifest as the program
   modmanifest does for one argument; mm_verify checks a tree against its
   manifest as modmanifest-verify does; mm_manifest_open reads a manifest
   strictly, for a launcher that checks its files one at a time.

   Paths are UTF-8 on every system. Every function returns an mm_status; none
   throws, exits or writes to the standard streams. Handles are opaque, each
   used by one thread at a time; calls share no state, so calls on several
   threads at once give what the same calls one after another give. The
   header is C99 and C++. */
#ifndef MODMANIFEST_H
#define MODMANIFEST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(MM_STATIC)
#if defined(MM_BUILDING_LIBRARY)
#define MM_API __declspec(dllexport)
#else
#define MM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MM_API __attribute__((visibility("default")))
#else
#define MM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a call ended. */
typedef enum mm_status {
    MM_OK = 0,           /* done: the manifest written whole, the tree as listed, a line given */
    MM_PASSED_OVER = 1,  /* the path names nothing, or a file: nothing done, nothing to say */
    MM_NOT_A_MOD = 2,    /* a directory that holds no entry mod.ini */
    MM_FAILED = 3,       /* a failure, its message as the program prints it */
    MM_DIFFERS = 4,      /* mm_verify: a file changed, missing or extra */
    MM_UNCHECKED = 5,    /* mm_verify: something could not be checked */
    MM_CANCELLED = 6,    /* a callback asked to stop */
    MM_END = 7,          /* mm_manifest_next: no line is left */
    MM_BAD_ARGUMENT = 8, /* a null pointer, a path that is not UTF-8, a handle in the wrong state */
    MM_NO_MEMORY = 9,    /* memory ran out */
    MM_UNEXPECTED = 10   /* a failure the programs report as unexpected; its report is the message */
} mm_status;

/* The library's version, "MAJOR.MINOR.PATCH", into *version (static text). */
MM_API mm_status mm_version(const char** version);

/* The status's name ("MM_OK", ...) into *name (static text). */
MM_API mm_status mm_status_name(mm_status status, const char** name);

/* Whether a struct the library hands over holds `member`: its size covers it. */
#define MM_HAS_MEMBER(pointer, member)                                                                 \
    ((size_t)((const char*)&(pointer)->member - (const char*)(pointer)) + sizeof((pointer)->member) <= \
     (pointer)->size)

/* What a call has done so far. */
typedef struct mm_progress {
    size_t size;             /* of this struct as the library built it (see MM_HAS_MEMBER) */
    uint64_t files_done;     /* files read (the writer) or checked (the verifier) */
    uint64_t bytes_done;     /* the bytes of the files read */
    uint64_t bytes_expected; /* mm_verify: the bytes the manifest lists; mm_write_manifest: 0 */
    const char* path;        /* the file met last, as a manifest line writes its path ('\'
                                between components, NUL-ended), valid for the length of the
                                callback; NULL at the start and the end */
    size_t path_size;        /* the bytes of path; 0 where it is NULL */
} mm_progress;

/* Called once at the start of every call that reaches the tree, on the way
   at most once an interval, and once at the end however the call ends
   (done, failed or cancelled), with the final figures. A non-zero answer
   stops the call, which then ends with MM_CANCELLED and leaves the manifest
   as a failure there leaves it; the answer at the end changes nothing. A
   call that ends before the tree (nothing there, no mod.ini, a manifest that
   cannot be opened, read or parsed) makes no progress call. */
typedef int (*mm_progress_fn)(void* context, const mm_progress* progress);

typedef enum mm_finding_kind {
    MM_CHANGED = 0,
    MM_MISSING = 1,
    MM_EXTRA = 2,
    MM_UNREADABLE = 3
} mm_finding_kind;

/* One finding of mm_verify, valid for the length of the callback. */
typedef struct mm_finding {
    mm_finding_kind kind;
    const char* path;   /* as the manifest writes it, '\' between components, its own bytes,
                           NUL-ended; "" for the mod directory itself */
    size_t path_size;   /* the bytes of path */
    const char* shown;  /* the path as the program shows it: every byte a terminal could act
                           on escaped as \xhh, valid UTF-8 */
    const char* reason; /* MM_UNREADABLE: why, as the program says it first; otherwise NULL */
} mm_finding;

/* Given each finding in the order the program prints them; a non-zero
   answer stops the check as a progress callback's does. */
typedef int (*mm_finding_fn)(void* context, const mm_finding* finding);

/* The options of a call. The caller sets size = sizeof(mm_options); members
   it leaves zero are absent. */
typedef struct mm_options {
    size_t size;
    mm_progress_fn progress;       /* may be NULL */
    mm_finding_fn finding;         /* mm_verify alone; may be NULL */
    void* context;                 /* given to both */
    uint32_t progress_interval_ms; /* the least time between two progress calls on the way;
                                      0 = the default (10 ms) */
    const char* manifest_path;     /* mm_verify: the manifest to check against (UTF-8, relative
                                      to the current directory or absolute); NULL = DIR/mod.manifest */
    const void* manifest_bytes;    /* mm_verify: a manifest in memory, read during the call; or NULL */
    size_t manifest_size;          /* the bytes of manifest_bytes */
    const char* const* paths;      /* mm_verify: only these listed paths are checked, each as a
                                      manifest line writes it (UTF-8, '\' or '/' between
                                      components); or NULL */
    size_t path_count;             /* the number of paths */
} mm_options;

/* The counts of a call. */
typedef struct mm_counts {
    uint64_t files;   /* the whole lines that reached the file, however the call ended
                         (mm_write_manifest); the files checked, found or missing, once the
                         tree was walked (mm_verify) */
    uint64_t changed; /* mm_verify alone, from here on */
    uint64_t missing;
    uint64_t extra;
    uint64_t unreadable;
} mm_counts;

/* What a call left: its message, its counts and the exit status the program
   would give for that one directory. One handle serves call after call. */
typedef struct mm_result mm_result;

MM_API mm_status mm_result_new(mm_result** result);
MM_API mm_status mm_result_free(mm_result* result);
/* The line the program prints on standard error for the call, without its
   line end, or "" (valid until the handle's next call): for mm_verify of a
   tree it walked, the summary line. Where the program would end with a
   report of an unexpected failure, the report. */
MM_API mm_status mm_result_message(const mm_result* result, const char** message);
MM_API mm_status mm_result_counts(const mm_result* result, mm_counts* counts);
/* modmanifest: 0 or 1; modmanifest-verify: 0, 1 or 2. */
MM_API mm_status mm_result_exit_status(const mm_result* result, int* exit_status);

/* Writes directory/mod.manifest as modmanifest does for the argument
   `directory` (relative to the current directory, or absolute). `options`
   and `result` may be NULL. */
MM_API mm_status mm_write_manifest(const char* directory, const mm_options* options, mm_result* result);

/* Checks the tree of `directory` against its mod.manifest as
   modmanifest-verify does for that one argument. MM_OK, MM_DIFFERS or
   MM_UNCHECKED, as its exit status 0, 1 or 2 would say.
   With options->manifest_path or options->manifest_bytes (not both), against
   that manifest instead; a manifest in memory is named "(manifest bytes)" in
   messages. With options->paths, only the files at those paths are
   opened and read, in the order given: each is changed, missing (listed but
   not there), extra (there but not listed) or unreadable, and nothing
   outside them is reported; a path neither listed nor a file there gives
   nothing, and a path given twice is checked once. A path no manifest line
   could hold (empty, absolute, with a "." or ".." component, mod.manifest or
   mod.version at the top) is refused with MM_BAD_ARGUMENT. */
MM_API mm_status mm_verify(const char* directory, const mm_options* options, mm_result* result);

/* One line of a manifest, valid until the next call on its handle. */
typedef struct mm_manifest_line {
    const char* path; /* as the line holds it, '\' between components, NUL-ended */
    size_t path_size;
    uint64_t size;
    uint8_t digest[32];  /* SHA-256 */
    char digest_hex[65]; /* the same as the line writes it: 64 lowercase hex digits, NUL-ended */
} mm_manifest_line;

typedef struct mm_manifest mm_manifest;

/* Reads the manifest file `path` whole and strictly, as the verifier does,
   into a new handle. MM_FAILED, with the message in `result` (may be NULL),
   when it cannot be read or a line breaks the format. */
MM_API mm_status mm_manifest_open(const char* path, mm_manifest** manifest, mm_result* result);
/* The next line, in the manifest's order: MM_OK, or MM_END after the last. */
MM_API mm_status mm_manifest_next(mm_manifest* manifest, mm_manifest_line* line);
MM_API mm_status mm_manifest_close(mm_manifest* manifest);

/* Hashes the file `path` as the writer reads a file of its mod: a regular
   file (a link followed), read whole, its size as its open found it, and
   refused if that changed while it was read. `line` gets the line the
   writer would write for a file of that name at the top of a mod: its path
   is the last component of `path`, pointing into `path` itself. MM_OK, or
   MM_FAILED with the writer's message in `result` (may be NULL). */
MM_API mm_status mm_hash_file(const char* path, mm_manifest_line* line, mm_result* result);

#ifdef __cplusplus
}
#endif

#endif /* MODMANIFEST_H */
