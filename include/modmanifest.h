/* modmanifest.h: the mod manifest writer and verifier as a C library.

   mm_write_manifest writes a mod directory's mod.manifest as the program
   modmanifest does for one argument; mm_verify checks a tree against its
   manifest as modmanifest-verify does; mm_manifest_open reads a manifest
   strictly, for a launcher that checks its files one at a time.

   Paths are UTF-8 on Windows (where the _w forms take UTF-16); on POSIX a
   path is its bytes, as the programs take their arguments.
   Every function but those of the version and the status texts returns an
   mm_status; none throws, exits or writes to the standard streams. Handles
   are opaque, each used by one thread at a time; calls share no state but
   the choice of compressions, made once for the process (mm_compressions),
   so calls on several threads at once give what the same calls one after
   another give. The header is C99 and C++. */
#ifndef MODMANIFEST_H
#define MODMANIFEST_H

#include <stddef.h>
#include <stdint.h>
#ifdef _WIN32
#include <wchar.h>
#endif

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

/* The interface's version. A program built against this header may ask the
   library it runs with for its own (mm_version_number) and refuse an older
   one; 1.x libraries run programs built against any 1.y header, y <= x. */
#define MM_VERSION_MAJOR 1
#define MM_VERSION_MINOR 0
#define MM_VERSION_PATCH 0
#define MM_VERSION_NUMBER (MM_VERSION_MAJOR * 10000 + MM_VERSION_MINOR * 100 + MM_VERSION_PATCH)
#define MM_VERSION "1.0.0"

/* How a call ended: outcomes below 64, errors from 64 on. New values may
   come in later versions; a caller treats one it does not know by
   MM_IS_ERROR. */
typedef enum mm_status {
    MM_OK = 0,          /* done: the manifest written whole, the tree as listed, a line given */
    MM_PASSED_OVER = 1, /* the path names nothing, or a file: nothing done, nothing to say */
    MM_NOT_A_MOD = 2,   /* a directory that holds no entry mod.ini */
    MM_DIFFERS = 3,     /* mm_verify: a file changed, missing or extra */
    MM_END = 4,         /* mm_manifest_next: no line is left */

    MM_FAILED = 64,       /* a failure, its message as the program prints it */
    MM_UNCHECKED = 65,    /* mm_verify: something could not be checked */
    MM_CANCELLED = 66,    /* a callback asked to stop */
    MM_BAD_ARGUMENT = 67, /* a null pointer, a path not UTF-8 (Windows), a structure's size too small */
    MM_NO_MEMORY = 68,    /* memory ran out */
    MM_UNEXPECTED = 69    /* a failure the programs report as unexpected; its report is the message */
} mm_status;

#define MM_IS_ERROR(status) ((status) >= 64)

/* The version of the library that runs, "MAJOR.MINOR.PATCH" (static text). */
MM_API const char* mm_version(void);
/* MM_VERSION_NUMBER as the library that runs was built with it. */
MM_API int mm_version_number(void);

/* The status's name ("MM_OK", ...) and a sentence that says what it means
   (static texts); "MM_UNKNOWN" and "unknown status" for a value that is none. */
MM_API const char* mm_status_name(mm_status status);
MM_API const char* mm_status_text(mm_status status);

/* Every structure begins with its size, so that it can grow at its end
   without breaking programs built against an earlier header.
   - A structure the caller passes or lets the library fill (mm_options,
     mm_counts, mm_manifest_line): the caller sets size = sizeof(the
     structure). The library refuses a size below the 1.0 one
     (MM_BAD_ARGUMENT), reads and writes only the first `size` bytes, and
     takes members past them as absent (zero).
   - A structure the library hands to a callback (mm_progress, mm_finding):
     the library sets size; a member is there only if MM_HAS_MEMBER says so.
     Every member of 1.0 is always there. */
#ifdef __cplusplus
#define MM_HAS_MEMBER(pointer, member)                                       \
    (static_cast<size_t>(reinterpret_cast<const char*>(&(pointer)->member) - \
                         reinterpret_cast<const char*>(pointer)) +           \
         sizeof((pointer)->member) <=                                        \
     (pointer)->size)
#else
#define MM_HAS_MEMBER(pointer, member)                                                                 \
    ((size_t)((const char*)&(pointer)->member - (const char*)(pointer)) + sizeof((pointer)->member) <= \
     (pointer)->size)
#endif

/* The SHA-256 compressions in use, as static text for a bug report, such as
   "SHA-256: SHA-NI; lanes: SHA-NI x3, AVX-512 x16": the single stream, then
   those that hash several files at once. They are chosen once for the
   process, on its first call that needs them, among those this processor
   runs, each trusted only once it gave known answers: one that does not is
   passed over for the next, down to the portable one. */
MM_API const char* mm_compressions(void);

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

/* What kind of trouble a failure is (mm_error, mm_finding). Kinds may be
   appended later; a caller takes one it does not know as MM_ERROR_OTHER. */
typedef enum mm_error_kind {
    MM_ERROR_NONE = 0,                /* no failure */
    MM_ERROR_NOT_FOUND = 1,           /* a file or folder is not there */
    MM_ERROR_ACCESS_DENIED = 2,       /* the system refused access */
    MM_ERROR_DISK_FULL = 3,           /* no room left for the manifest */
    MM_ERROR_NAME_REFUSED = 4,        /* a name a manifest line cannot hold, or the system refuses */
    MM_ERROR_CHANGED_WHILE_READ = 5,  /* a file or the manifest changed while it was read */
    MM_ERROR_TOO_MANY_OPEN_FILES = 6, /* the process or the system ran out of handles */
    MM_ERROR_BEING_WRITTEN = 7,       /* the manifest is being written */
    MM_ERROR_MALFORMED_MANIFEST = 8,  /* a line of the manifest breaks its format */
    MM_ERROR_NOT_A_DIRECTORY = 9,     /* a directory was named and is none */
    MM_ERROR_IO = 10,                 /* the device failed a read or a write */
    MM_ERROR_OTHER = 11               /* any other failure */
} mm_error_kind;

/* One finding of mm_verify, valid for the length of the callback. */
typedef struct mm_finding {
    size_t size;
    mm_finding_kind kind;
    const char* path;         /* as the manifest writes it, '\' between components, its own bytes,
                                 NUL-ended; "" for the mod directory itself */
    size_t path_size;         /* the bytes of path */
    const char* shown;        /* the path as the program shows it: every byte a terminal could act
                                 on escaped as \xhh, valid UTF-8 */
    const char* reason;       /* MM_UNREADABLE: why, as the program says it first; otherwise NULL */
    mm_error_kind error_kind; /* MM_UNREADABLE: the failure's kind; otherwise MM_ERROR_NONE */
    int system_error;         /* MM_UNREADABLE: the system's number for it, or 0 */
} mm_finding;

/* Given each finding in the order the program prints them; a non-zero
   answer stops the check as a progress callback's does. */
typedef int (*mm_finding_fn)(void* context, const mm_finding* finding);

/* The options of a call. The caller sets size = sizeof(mm_options); members
   it leaves zero are absent, so a zeroed structure with its size set asks
   for what a NULL one does: the program's behaviour, told nothing. */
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
    int keep_findings;             /* mm_verify: non-zero keeps findings in the result */
} mm_options;

/* The counts of a call, each in its own member. */
typedef struct mm_counts {
    size_t size;
    uint64_t files_written; /* mm_write_manifest: the whole lines that reached the file, however
                               the call ended */
    uint64_t checked;       /* mm_verify, from here on, once the tree was walked: the files
                               checked, found or missing */
    uint64_t changed;
    uint64_t missing;
    uint64_t extra;
    uint64_t unreadable;
} mm_counts;

/* A failure as data, after MM_FAILED or MM_UNCHECKED (MM_ERROR_NONE after
   any other status); for a check that found unreadable files, the first one's. */
typedef struct mm_error {
    size_t size;
    mm_error_kind kind;
    int system_error; /* errno on POSIX; on Windows the system's error code, or the C
                         runtime's errno where the failure came from it; 0 if none */
    const char* path; /* the path the failure concerns, its own bytes as the message shows
                         them unescaped, NUL-ended (valid until the handle's next call); NULL
                         if none */
    size_t path_size;
} mm_error;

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
/* The call's failure as data, up to error->size. */
MM_API mm_status mm_result_error(const mm_result* result, mm_error* error);
/* The findings mm_verify kept (mm_options.keep_findings), in the order they
   were given; 0 if none were kept. The caller sets finding->size; the
   finding and its texts are valid until the handle's next call.
   mm_result_finding: MM_BAD_ARGUMENT for an index past the last. */
MM_API mm_status mm_result_finding_count(const mm_result* result, size_t* count);
MM_API mm_status mm_result_finding(const mm_result* result, size_t index, mm_finding* finding);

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
    size_t size;
    const char* path; /* as the line holds it, '\' between components, NUL-ended */
    size_t path_size;
    uint64_t file_size;  /* the file's bytes, as the line lists them */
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

#ifdef _WIN32
/* The calls that take a path, taking it as UTF-16, as Windows holds it
   (wmain's arguments, a file dialog's answer): the same calls, for a path
   that is no valid UTF-16 MM_BAD_ARGUMENT. mm_hash_file_w's line points into
   the path as UTF-8, held by `result` until its next call; `result` is
   required there. */
MM_API mm_status mm_write_manifest_w(const wchar_t* directory, const mm_options* options, mm_result* result);
MM_API mm_status mm_verify_w(const wchar_t* directory, const mm_options* options, mm_result* result);
MM_API mm_status mm_manifest_open_w(const wchar_t* path, mm_manifest** manifest, mm_result* result);
MM_API mm_status mm_hash_file_w(const wchar_t* path, mm_manifest_line* line, mm_result* result);
#endif
#ifdef __cplusplus
}
#endif

#endif /* MODMANIFEST_H */
