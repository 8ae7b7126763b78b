#include "platform/win32/posix/endpoint_sockets.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

namespace win32_posix {

// A Unix socket address for `path`. sun_path holds 108 bytes; a longer path is reached
// through the directory's descriptor in /proc/self/fd, which `dirHold` keeps open.
bool MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& length, UniqueFd& dirHold) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string target = path;
    if (target.size() >= sizeof addr.sun_path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            return false;
        }
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        dirHold.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirHold) {
            return false;
        }
        target = "/proc/self/fd/" + std::to_string(dirHold.get()) + path.substr(slash);
        if (target.size() >= sizeof addr.sun_path) {
            return false;
        }
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
}

ConnectOutcome TryConnect(const std::string& path, UniqueFd& out) {
    sockaddr_un addr;
    socklen_t length = 0;
    UniqueFd dirHold;
    if (!MakeAddress(path, addr, length, dirHold)) {
        return ConnectOutcome::Failed;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return ConnectOutcome::Failed;
    }
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            out = std::move(fd);
            return ConnectOutcome::Connected;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN: // the instance already holds its one client
            return ConnectOutcome::Busy;
        case ECONNREFUSED: // bound but not listening, or left by a dead process
            return ConnectOutcome::Refused;
        case ENOENT:
            return ConnectOutcome::Gone;
        case EACCES:
        case EPERM:
            return ConnectOutcome::Denied;
        default:
            return ConnectOutcome::Failed;
        }
    }
}

bool PeerCredentials(int fd, ucred& peer) {
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
}

} // namespace win32_posix
