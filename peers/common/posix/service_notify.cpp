// The notify protocol spoken directly: one datagram of "KEY=value" lines to the socket that
// NOTIFY_SOCKET names (a path, or with a leading '@' an abstract name). It is a few lines,
// and the peers stay free of libsystemd.
#include "peers/common/service_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace peers {

namespace {

void Notify(const std::string& state) {
    const char* target = std::getenv("NOTIFY_SOCKET");
    if (target == nullptr || target[0] == '\0') {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(target);
    if ((target[0] != '/' && target[0] != '@') || length >= sizeof address.sun_path) {
        std::fprintf(stderr,
                     "NOTIFY_SOCKET is neither a path nor an abstract name; not notifying\n");
        return;
    }
    std::memcpy(address.sun_path, target, length);
    if (target[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Never wait for the manager: a state it misses is not worth a stalled server.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&address), size) < 0) {
        std::fprintf(stderr, "could not notify the service manager (%s): %s\n", state.c_str(),
                     std::strerror(errno));
    }
    ::close(fd);
}

} // namespace

void NotifyReady() {
    Notify("READY=1");
}

void NotifyStatus(const std::string& line) {
    std::string one = line.substr(0, line.find('\n'));
    Notify("STATUS=" + one);
}

void NotifyStopping() {
    Notify("STOPPING=1");
}

} // namespace peers
