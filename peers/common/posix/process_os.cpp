#include "peers/common/process_os.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>

namespace peers {

void DieAbruptly() {
    std::raise(SIGKILL);
    std::abort();
}

int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

} // namespace peers
