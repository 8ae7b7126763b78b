#include "platform/minnowfal/resources.h"

#include "platform/minnowfal/standard_output.h"

#include <iostream>

namespace {
int g_nLoads = 0;
}

bool loadResource() {
    // A CGI program started without standard output has nowhere to answer.
    if (!minnowfal::PrepareStandardOutput()) {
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
