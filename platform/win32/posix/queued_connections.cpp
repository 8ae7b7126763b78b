#include "platform/win32/posix/queued_connections.h"

#include "platform/win32/posix/pipe_namespace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace win32_posix {
namespace {

using Clock = std::chrono::steady_clock;

// A wait's connection is for the open that follows it at once; one that nobody took soon is
// closed rather than kept from the server.
constexpr auto kKeptFor = std::chrono::seconds(1);

struct Queued {
    std::string id; // directory and key
    UniqueFd socket;
    bool messageType;
    Clock::time_point at;
};

std::mutex g_mutex;
std::vector<Queued> g_queued;

void Keep(std::string id, UniqueFd socket, bool messageType) {
    const auto now = Clock::now();
    std::lock_guard lock(g_mutex);
    std::erase_if(g_queued, [&](const Queued& q) { return now - q.at > kKeptFor; });
    g_queued.push_back({std::move(id), std::move(socket), messageType, now});
}

// Connects through `at` (an O_PATH descriptor of the instance's socket file, already judged),
// waiting in the kernel's queue until `deadline`. errno EAGAIN when the time ran out.
bool ConnectInTurn(int at, UniqueFd& socket, const Deadline& deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string target = "/proc/self/fd/" + std::to_string(at);
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    for (;;) {
        const int left = deadline.PollTimeout();
        if (left == 0) {
            errno = EAGAIN;
            return false;
        }
        // The send time-out bounds a blocking connect of a Unix socket; zero means none.
        timeval limit{};
        if (left > 0) {
            limit.tv_sec = left / 1000;
            limit.tv_usec = (left % 1000) * 1000;
        }
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            socket = std::move(fd);
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

DWORD QueueForSoleInstance(const std::string& dir, const std::string& key, DWORD timeoutMs) {
    struct stat marker {};
    // The place taken shows: the server's connect completes before the open. So only a name
    // of another account, a service, is waited for this way: that is where other accounts'
    // connectors crowd in, and a service takes its clients as they come.
    if (::lstat(MarkerPath(dir, key).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode) ||
        (marker.st_mode & S_ISVTX) == 0 || marker.st_uid == ::geteuid()) {
        return ERROR_NOT_SUPPORTED;
    }
    const Deadline deadline = Deadline::After(timeoutMs);
    for (const bool messageType : {true, false}) {
        // Judged and connected to through one descriptor, as every open is.
        UniqueFd at(::open(SocketPath(dir, key, 0, messageType).c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!at || ::fstat(at.get(), &st) != 0) {
            continue;
        }
        if (!S_ISSOCK(st.st_mode) || st.st_uid != marker.st_uid) {
            return ERROR_NOT_SUPPORTED; // a stranger's file at the place: not ours to wait at
        }
        UniqueFd socket;
        if (!ConnectInTurn(at.get(), socket, deadline)) {
            // Refused or gone: the instance is going or changing; the caller looks again.
            return errno == EAGAIN ? ERROR_SEM_TIMEOUT : ERROR_NOT_SUPPORTED;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != marker.st_uid) {
            return ERROR_NOT_SUPPORTED;
        }
        Keep(dir + "/" + key, std::move(socket), messageType);
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_SUPPORTED;
}

bool TakeQueuedConnection(const std::string& dir, const std::string& key, UniqueFd& socket,
                          bool& messageType) {
    const std::string id = dir + "/" + key;
    const auto now = Clock::now();
    std::lock_guard lock(g_mutex);
    if (g_queued.empty()) {
        return false;
    }
    std::erase_if(g_queued, [&](const Queued& q) { return now - q.at > kKeptFor; });
    for (auto it = g_queued.begin(); it != g_queued.end(); ++it) {
        if (it->id == id) {
            socket = std::move(it->socket);
            messageType = it->messageType;
            g_queued.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace win32_posix
