#include "platform/minnowfal/resources.h"

#include <fcntl.h>

#include <iostream>

namespace {
int g_nLoads = 0;
}

bool loadResource() {
    // A CGI program started without standard output has nowhere to answer.
    const int flags = ::fcntl(1, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
        return false;
    }
    ++g_nLoads;
    return true;
}

void freeResource() {
    if (g_nLoads == 0) {
        return;
    }
    --g_nLoads;
    std::cout.flush();
}
