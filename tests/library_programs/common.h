/* What the two library programs share: the arguments as UTF-8 and the
   standard streams as bytes, on both systems. */
#ifndef LIBRARY_PROGRAMS_COMMON_H
#define LIBRARY_PROGRAMS_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

/* The line ends are written as the programs write them: no translation. */
static inline void bytes_streams(void) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

/* A wide argument as UTF-8, for what the program shows of it. */
static inline char* utf8_of(const wchar_t* wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    char* text = (char*)malloc(size > 0 ? (size_t)size : 1);
    if (text == NULL) exit(2);
    if (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, NULL, NULL) <= 0) text[0] = '\0';
    return text;
}
#else
static inline void bytes_streams(void) {}
#endif

/* Writes `text` and the line end to standard error; non-zero if it failed. */
static inline int say(const char* text, const char* line_end) {
    fflush(stdout);
    fputs(text, stderr);
    fputs(line_end, stderr);
    return fflush(stderr) != 0 || ferror(stderr);
}

#endif
