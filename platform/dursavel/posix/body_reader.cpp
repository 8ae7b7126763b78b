#include "platform/dursavel/request.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dursavel {

std::string ReadBody(int fd, std::size_t length, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string body;
    char chunk[16384];
    while (body.size() < length) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (pfd.revents & (POLLIN | POLLHUP)) == 0) {
            break; // out of time, or not readable at all
        }
        const std::size_t want = std::min(sizeof chunk, length - body.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        body.append(chunk, static_cast<std::size_t>(got));
    }
    return body;
}

} // namespace dursavel
