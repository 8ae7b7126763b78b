#include "peers/common/pid_namespace.h"

namespace peers {

// Windows has no PID namespaces: the id the system reports is the process's own.
std::uint32_t OwnPid(std::uint32_t pid) {
    return pid;
}

} // namespace peers
