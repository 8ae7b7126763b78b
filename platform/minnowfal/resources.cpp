#include "platform/minnowfal/resources.h"

#include <csignal>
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
    // A web client that hangs up closes the pipe the answer goes into: the rest of the
    // answer is lost either way, but the program must go on to its end rather than die.
    std::signal(SIGPIPE, SIG_IGN);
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
