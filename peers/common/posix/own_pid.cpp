#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "peers/common/pid_namespace.h"

namespace peers {

std::uint32_t OwnPid(std::uint32_t pid) {
    if (pid == 0) {
        return 0;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::string status(8192, '\0'); // a process's status is a couple of KiB
    std::size_t got = 0;
    while (got < status.size()) {
        const ssize_t n = ::read(fd, status.data() + got, status.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    status.resize(got);
    return OwnPidFromStatus(status, pid);
}

} // namespace peers
