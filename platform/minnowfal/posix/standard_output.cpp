#include "platform/minnowfal/standard_output.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>

namespace minnowfal {

bool PrepareStandardOutput() {
    const int flags = ::fcntl(1, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
        return false;
    }
    // A web client that hangs up closes the pipe the answer goes into: the rest of the
    // answer is lost either way, but the program must go on to its end rather than die.
    std::signal(SIGPIPE, SIG_IGN);
    // The document goes out in large pieces, not in the stream's default 4 KiB: a large
    // answer then costs tens of writes instead of thousands. Before any output, once.
    // (Given no buffer, glibc keeps its own size.)
    static char buffer[kOutputBufferBytes];
    static const bool buffered = std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) == 0;
    static_cast<void>(buffered);
    return true;
}

} // namespace minnowfal
