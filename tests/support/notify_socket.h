// A datagram socket standing in for systemd's notify socket (POSIX only), for tests of what
// the services tell the service manager.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

class NotifySocket {
public:
    // `abstract`: in the abstract namespace, named as NOTIFY_SOCKET writes it ("@name").
    explicit NotifySocket(bool abstract) {
        name_ =
            (abstract ? "@" : "/tmp/") + std::string("pellorin-notify-") + std::to_string(getpid());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name_.data(), name_.size());
        if (abstract) {
            address.sun_path[0] = '\0';
        } else {
            ::unlink(name_.c_str());
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0;
    }
    ~NotifySocket() {
        ::close(fd_);
        if (name_[0] == '/') {
            ::unlink(name_.c_str());
        }
    }
    bool Bound() const { return bound_; }
    std::string Variable() const { return "NOTIFY_SOCKET=" + name_; }
    // The next datagram, or nullopt when none comes within `timeout`.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace testsupport
