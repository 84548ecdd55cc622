/* verdict DIR: checks the mod directory DIR with mm_verify and prints one
   line of JSON, the verdict every binding must give alike:
   {"status": ..., "exit": ..., "counts": {...}, "findings": [[kind, path], ...]} */
#include <modmanifest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Findings are gathered as JSON text in a growable buffer while mm_verify runs and printed
   afterwards, because the status, exit status and counts that precede them in the line are read
   once that call has returned. main hands the buffer to on_finding through options.context, and
   each call adds one [kind, path] pair. Differences in the tree are part of the verdict and still
   end in 0; 3 means that no verdict could be printed. */
typedef struct text {
    char* bytes;
    size_t size;
    size_t capacity;
} text;

static void append(text* t, const char* bytes, size_t size) {
    /* The extra byte is for the NUL that printf's %s needs. With 250 bytes held in 256, adding 10
       needs 261, so the capacity doubles to 512. */
    if (t->size + size + 1 > t->capacity) {
        size_t capacity = t->capacity ? t->capacity : 256;
        char* grown;
        while (capacity < t->size + size + 1) capacity *= 2;
        grown = realloc(t->bytes, capacity);
        if (grown == NULL) {
            fputs("verdict: out of memory\n", stderr);
            exit(3);
        }
        t->bytes = grown;
        t->capacity = capacity;
    }
    memcpy(t->bytes + t->size, bytes, size);
    t->size += size;
    t->bytes[t->size] = '\0';
}

static void append_text(text* t, const char* s) { append(t, s, strlen(s)); }

/* A JSON string of the path's bytes, which are UTF-8 in every tree checked. */
static void append_json_string(text* t, const char* bytes, size_t size) {
    size_t i;
    append_text(t, "\"");
    for (i = 0; i < size; ++i) {
        const unsigned char c = (unsigned char)bytes[i];
        char escaped[8];
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = (char)c;
            append(t, escaped, 2);
        } else if (c < 0x20) {
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            append_text(t, escaped);
        } else {
            append(t, (const char*)&c, 1);
        }
    }
    append_text(t, "\"");
}

static int on_finding(void* context, const mm_finding* finding) {
    static const char* const kinds[] = {"changed", "missing", "extra", "unreadable"};
    text* findings = context;
    /* A buffer that already holds text has an earlier finding, so the separator goes before every
       pair but the first. */
    if (findings->size != 0) append_text(findings, ", ");
    append_text(findings, "[\"");
    /* The names are indexed by the kind's value, so their order must match the enum; the cast
       turns a negative value into a large one, which gives "unknown". */
    append_text(findings, (unsigned)finding->kind < 4 ? kinds[finding->kind] : "unknown");
    append_text(findings, "\", ");
    append_json_string(findings, finding->path, finding->path_size);
    append_text(findings, "]");
    return 0;
}

int main(int argc, char** argv) {
    text findings = {NULL, 0, 0};
    mm_options options;
    mm_result* result = NULL;
    mm_counts counts;
    mm_status status;
    int exit_status = 0;
    if (argc != 2) {
        fputs("usage: verdict DIR\n", stderr);
        return 3;
    }
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.finding = on_finding;
    options.context = &findings;
    if (mm_result_new(&result) != MM_OK) return 3;
    /* The status is not tested here, since a failed check is also a verdict and is printed by
       name. */
    status = mm_verify(argv[1], &options, result);
    memset(&counts, 0, sizeof counts);
    counts.size = sizeof counts;
    if (mm_result_counts(result, &counts) != MM_OK || mm_result_exit_status(result, &exit_status) != MM_OK) {
        fputs("verdict: the result cannot be read\n", stderr);
        return 3;
    }
    /* Without findings the buffer was never allocated, so an empty string stands in for NULL and
       the list prints as []. */
    printf("{\"status\": \"%s\", \"exit\": %d, \"counts\": {\"checked\": %llu, \"changed\": %llu, "
           "\"missing\": %llu, \"extra\": %llu, \"unreadable\": %llu}, \"findings\": [%s]}\n",
           mm_status_name(status), exit_status, (unsigned long long)counts.checked,
           (unsigned long long)counts.changed, (unsigned long long)counts.missing,
           (unsigned long long)counts.extra, (unsigned long long)counts.unreadable,
           findings.bytes ? findings.bytes : "");
    mm_result_free(result);
    free(findings.bytes);
    return 0;
}
