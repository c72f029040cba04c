#include "app/CoreFiles.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void KeepMemoryOutOfCoreFiles() {
    // Both, as password managers do: the limit alone is raised again by anyone who may, and a
    // process that is not dumpable writes no core whatever the limit says.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}
