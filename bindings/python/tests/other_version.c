/* A library that says it is a libmodmanifest of another major version, for
   the import to refuse. */
#include "modmanifest.h"

mm_status mm_version(const char** version) {
    *version = "99.0.0";
    return MM_OK;
}
