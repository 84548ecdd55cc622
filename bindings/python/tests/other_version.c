/* A library that says it is a libmodmanifest of another major version, for
   the import to refuse. */
#include "modmanifest.h"

const char* mm_version(void) { return "99.0.0"; }

int mm_version_number(void) { return 990000; }
