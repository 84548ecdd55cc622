/* The verifier program over the C interface alone: for each directory in
   turn, mm_verify, each finding as the program prints it, the message on
   standard error (a walked tree's summary left out with --quiet), and the
   worst exit status the library gives. Usage errors, --help and --version
   are the program's own and not here. */
#include <string.h>

#include "common.h"
#include "modmanifest.h"

#ifdef _WIN32
#define ARGUMENT wchar_t
#define VERIFY mm_verify_w
#define LINE_END "\r\n"
#define IS(argument, text) (wcscmp(argument, L##text) == 0)
#else
#define ARGUMENT char
#define VERIFY mm_verify
#define LINE_END "\n"
#define IS(argument, text) (strcmp(argument, text) == 0)
#endif

struct shown_dir {
    char* text; /* the directory as a finding line shows it */
    int raw;    /* -z: bytes as they are, NUL-ended findings */
    int failed; /* standard output or error could not be written */
};

/* Appends `byte` escaped as \xhh. */
static char* escaped_byte(char* out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    *out++ = '\\';
    *out++ = 'x';
    *out++ = digits[byte >> 4];
    *out++ = digits[byte & 15];
    return out;
}

/* The length of the UTF-8 character at `s` (of `left` bytes) and its code
   point, or 0 if none begins there. */
static size_t utf8_at(const unsigned char* s, size_t left, unsigned long* code) {
    size_t n, i;
    unsigned long c = s[0];
    if (c < 0x80)
        n = 1;
    else if ((c & 0xE0) == 0xC0)
        n = 2, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, c &= 0x07;
    else
        return 0;
    if (n > left) return 0;
    for (i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

/* The directory argument as the program shows it to people: each byte not
   UTF-8, of a control character or of a line or paragraph separator as \xhh.
   The finding's own path comes so from the library; the argument is the
   program's. */
static char* escaped(const char* text) {
    const size_t size = strlen(text);
    char* out = (char*)malloc(size * 4 + 1);
    char* at = out;
    size_t i = 0;
    if (out == NULL) exit(2);
    while (i < size) {
        unsigned long code = 0;
        size_t n = utf8_at((const unsigned char*)text + i, size - i, &code);
        const int shown =
            n != 0 && code >= 0x20 && !(code >= 0x7F && code <= 0x9F) && code != 0x2028 && code != 0x2029;
        if (n == 0) n = 1;
        if (shown) {
            memcpy(at, text + i, n);
            at += n;
        } else {
            size_t k;
            for (k = 0; k < n; ++k) at = escaped_byte(at, (unsigned char)text[i + k]);
        }
        i += n;
    }
    *at = '\0';
    return out;
}

#ifndef _WIN32
static char* strdup_of(const char* text) {
    char* copy = (char*)malloc(strlen(text) + 1);
    if (copy == NULL) exit(2);
    return strcpy(copy, text);
}
#endif

static const char* kind_name(mm_finding_kind kind) {
    switch (kind) {
        case MM_CHANGED:
            return "changed";
        case MM_MISSING:
            return "missing";
        case MM_EXTRA:
            return "extra";
        default:
            return "unreadable";
    }
}

static int found(void* context, const mm_finding* finding) {
    struct shown_dir* dir = (struct shown_dir*)context;
    /* Why a file could not be read comes before its finding. */
    if (finding->reason != NULL && say(finding->reason, LINE_END)) return dir->failed = 1;
    fputs(kind_name(finding->kind), stdout);
    fputc('\t', stdout);
    fputs(dir->text, stdout);
    fputc('\t', stdout);
    if (dir->raw) {
        fwrite(finding->path, 1, finding->path_size, stdout);
        fputc('\0', stdout);
    } else {
        fputs(finding->shown, stdout);
        fputs(LINE_END, stdout);
    }
    if (ferror(stdout)) return dir->failed = 1;
    return 0;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    mm_result* result = NULL;
    int quiet = 0, raw = 0, ended = 0, worst = 0;
    int i;
    bytes_streams();
    if (mm_result_new(&result) != MM_OK) return 2;
    for (i = 1; i < argc; ++i) {
        if (!ended && IS(argv[i], "--")) {
            ended = 1;
        } else if (!ended && IS(argv[i], "--quiet")) {
            quiet = 1;
        } else if (!ended && (IS(argv[i], "-z") || IS(argv[i], "--null"))) {
            raw = 1;
        }
    }
    ended = 0;
    for (i = 1; i < argc; ++i) {
        const ARGUMENT* argument = argv[i];
        mm_options options;
        mm_counts counts;
        struct shown_dir dir;
        mm_status status;
        const char* message = "";
        int exit_status = 0, walked;
        if (!ended &&
            (IS(argument, "--") || IS(argument, "--quiet") || IS(argument, "-z") || IS(argument, "--null"))) {
            ended = IS(argument, "--");
            continue;
        }
#ifdef _WIN32
        {
            char* utf8 = utf8_of(argument);
            dir.text = raw ? utf8 : escaped(utf8);
            if (!raw) free(utf8);
        }
#else
        dir.text = raw ? strdup_of(argument) : escaped(argument);
#endif
        dir.raw = raw;
        dir.failed = 0;
        memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.finding = found;
        options.context = &dir;
        status = VERIFY(argument, &options, result);
        free(dir.text);
        if (dir.failed) return 2;
        mm_result_message(result, &message);
        mm_result_exit_status(result, &exit_status);
        if (status == MM_NO_MEMORY || status == MM_UNEXPECTED) {
            say(message, LINE_END);
            return 2;
        }
        memset(&counts, 0, sizeof counts);
        counts.size = sizeof counts;
        mm_result_counts(result, &counts);
        /* A walked tree's message is its summary. */
        walked =
            status == MM_OK || status == MM_DIFFERS || (status == MM_UNCHECKED && counts.unreadable != 0);
        if (message[0] != '\0' && !(walked && quiet) && say(message, LINE_END)) return 2;
        if (exit_status > worst) worst = exit_status;
    }
    fflush(stdout);
    mm_result_free(result);
    return worst;
}
