/* Races made deterministic, for the test suites: loaded with LD_PRELOAD, it
 * does once what a process racing the program would do, at the moment that
 * matters (Linux only: it names a descriptor's file through /proc).
 *   MM_GROW_PATH, MM_GROW_BYTES: right after the first read of that file that
 *     delivered something, the bytes are appended to it.
 *   MM_SWAP_PATH, MM_SWAP_TARGET: right before the first open of that file's
 *     name for reading, it is replaced by a link to the target.
 *   MM_TAKE_PAGE: at the start of each process, the page at that address
 *     (hexadecimal) is mapped unless something holds it already, as a heap
 *     that address randomization put there does now and then. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int grown;
static int swapped;

__attribute__((constructor)) static void take_page(void) {
    const char* address = getenv("MM_TAKE_PAGE");
    if (address == NULL) return;
    void* const wanted = (void*)(uintptr_t)strtoull(address, NULL, 16);
    /* Where the page is held already (Wine's preloader reserves it), this fails. */
    mmap(wanted, (size_t)sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

static int names(int fd, const char* path) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return strcmp(target, path) == 0;
}

ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const ssize_t got = real(fd, buffer, count);
    const char* path = getenv("MM_GROW_PATH");
    const char* bytes = getenv("MM_GROW_BYTES");
    if (!grown && got > 0 && path != NULL && bytes != NULL && names(fd, path)) {
        grown = 1;
        const int appender = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (appender < 0 || write(appender, bytes, strlen(bytes)) < 0) abort();
        close(appender);
    }
    return got;
}

int openat(int directory, const char* name, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    const char* path = getenv("MM_SWAP_PATH");
    const char* target = getenv("MM_SWAP_TARGET");
    if (!swapped && path != NULL && target != NULL && (flags & O_ACCMODE) == O_RDONLY &&
        (flags & O_DIRECTORY) == 0) {
        const char* base = strrchr(path, '/');
        if (strcmp(name, base != NULL ? base + 1 : path) == 0 || strcmp(name, path) == 0) {
            swapped = 1;
            if (unlink(path) != 0 || symlink(target, path) != 0) abort();
        }
    }
    return real(directory, name, flags, mode);
}
