#include "platform/win32/posix/fd.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace win32_posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        // Linux releases the descriptor even when close() reports EINTR: never retry.
        ::close(m_fd);
    }
    m_fd = fd;
}

Deadline Deadline::After(DWORD milliseconds) {
    Deadline d;
    if (milliseconds != INFINITE) {
        d.m_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    return d;
}

bool Deadline::Expired() const {
    return m_at && std::chrono::steady_clock::now() >= *m_at;
}

int Deadline::PollTimeout() const {
    if (!m_at) {
        return -1;
    }
    const auto left = *m_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

int PollRetry(pollfd* fds, std::size_t count, const Deadline& deadline) {
    for (;;) {
        const int timeout = deadline.PollTimeout();
        const int n = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (n >= 0) {
            if (n == 0 && !deadline.Expired() && timeout != 0) {
                continue; // capped or rounded timeout: keep waiting for the rest
            }
            return n;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool PollOne(int fd, short events, const Deadline& deadline) {
    pollfd p{fd, events, 0};
    return PollRetry(&p, 1, deadline) > 0 && p.revents != 0;
}

long ReadRetry(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

long WriteRetry(int fd, const void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

} // namespace win32_posix
