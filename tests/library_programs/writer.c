/* The writer program over the C interface alone: for each argument in turn,
   mm_write_manifest, its message on standard error, and the exit status the
   library gives for it; the worst ends the run. As the program does, its
   own name is the first argument. */
#include "common.h"
#include "modmanifest.h"

#ifdef _WIN32
#define ARGUMENT wchar_t
#define WRITE mm_write_manifest_w
int wmain(int argc, wchar_t** argv)
#else
#define ARGUMENT char
#define WRITE mm_write_manifest
int main(int argc, char** argv)
#endif
{
    mm_result* result = NULL;
    int worst = 0;
    int i;
    bytes_streams();
    if (mm_result_new(&result) != MM_OK) return 1;
    for (i = 0; i < argc; ++i) {
        const ARGUMENT* argument = argv[i];
        const mm_status status = WRITE(argument, NULL, result);
        const char* message = "";
        int exit_status = 0;
        mm_result_message(result, &message);
        mm_result_exit_status(result, &exit_status);
        /* The writer's messages end with CR LF on every system. */
        if (message[0] != '\0' && say(message, "\r\n")) return 1;
        if (status == MM_NO_MEMORY || status == MM_UNEXPECTED) return 1;
        if (exit_status > worst) worst = exit_status;
    }
    mm_result_free(result);
    return worst;
}
