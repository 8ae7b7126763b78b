// Descriptor ownership and the EINTR-safe primitives every other file builds on.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <cstddef>
#include <optional>

struct pollfd;

namespace win32_posix {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A point in time after which a wait gives up; none means wait without limit.
class Deadline {
public:
    static Deadline After(DWORD milliseconds); // INFINITE: never
    static Deadline Never() { return Deadline{}; }
    bool Expired() const;
    // Milliseconds left for poll(): -1 without limit, rounded up so that a wait never
    // returns early.
    int PollTimeout() const;

private:
    std::optional<std::chrono::steady_clock::time_point> m_at;
};

// poll() that restarts after signals with the time that is left. Returns the count of
// ready descriptors, 0 on time-out, -1 on error (errno set).
int PollRetry(pollfd* fds, std::size_t count, const Deadline& deadline);

// Polls one descriptor for `events`; true when any requested event (or an error/hang-up)
// is reported before the deadline.
bool PollOne(int fd, short events, const Deadline& deadline);

// Reads up to `size` bytes, restarting after signals; returns read()'s result.
long ReadRetry(int fd, void* buffer, std::size_t size);

// Writes up to `size` bytes once, restarting after signals; returns write()'s result.
long WriteRetry(int fd, const void* buffer, std::size_t size);

} // namespace win32_posix
