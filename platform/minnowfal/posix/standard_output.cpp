#include "platform/minnowfal/standard_output.h"

#include <csignal>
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
    return true;
}

} // namespace minnowfal
