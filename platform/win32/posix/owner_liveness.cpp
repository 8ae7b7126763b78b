#include "platform/win32/posix/owner_liveness.h"

#include "platform/win32/posix/endpoint_files.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/pipe_namespace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace win32_posix {
namespace {

// One line of the kernel's lock table: who holds a lock on which file.
struct LockEntry {
    pid_t pid = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    unsigned long inode = 0;
    bool Is(const struct stat& st) const {
        return inode == st.st_ino && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev);
    }
};

// The kernel's lock table (/proc/locks), which tells who holds what even to those who may
// not open the files. Waiters ("->") hold nothing; OFD locks carry no pid. Nullopt when it
// cannot be read.
std::optional<std::vector<LockEntry>> ReadLockTable() {
    // Each read of the table locks out every file lock of the machine and may wait for an
    // RCU grace period: read it whole, in as few reads as it takes.
    UniqueFd fd(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    std::size_t size = 0;
    for (std::size_t room = 1 << 18;; room *= 2) {
        text.resize(size + room);
        const long n = ReadRetry(fd.get(), text.data() + size, room);
        if (n < 0) {
            return std::nullopt;
        }
        size += static_cast<std::size_t>(n);
        if (n == 0) {
            break;
        }
    }
    text.resize(size);
    std::vector<LockEntry> entries;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // "1: FLOCK  ADVISORY  READ 1234 08:02:131 0 EOF"
        LockEntry e;
        int pid = 0;
        if (line.find("->") == std::string::npos &&
            std::sscanf(line.c_str(), "%*d: %*s %*s %*s %d %x:%x:%lu", &pid, &e.devMajor,
                        &e.devMinor, &e.inode) == 4) {
            e.pid = static_cast<pid_t>(pid);
            entries.push_back(e);
        }
    }
    return entries;
}

// True when a process of `owner` holds a lock on the file `st`: how those who may not open a
// marker (it is its owner's alone) tell a live owner. When the table cannot be read the owner
// counts as alive: a wait is better than a wrong "gone".
bool HeldByAccount(const struct stat& st, uid_t owner) {
    const auto table = ReadLockTable();
    if (!table) {
        return true;
    }
    return std::any_of(table->begin(), table->end(), [&](const LockEntry& e) {
        struct stat process {};
        const std::string proc = "/proc/" + std::to_string(e.pid);
        return e.pid > 0 && e.Is(st) && ::stat(proc.c_str(), &process) == 0 &&
               process.st_uid == owner;
    });
}

// Names of other accounts that this process saw served a moment ago. Their owner counts as
// alive for a second without a look at the lock table, which costs the whole machine an RCU
// grace period: clients that wait their turn at a busy service ask again and again.
class RecentlyServed {
public:
    void Saw(const std::string& path) {
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        if (m_seen.size() >= kMost) {
            std::erase_if(m_seen, [&](const auto& e) { return now - e.second > kFor; });
        }
        if (m_seen.size() < kMost) {
            m_seen[path] = now;
        }
    }
    bool Lately(const std::string& path) {
        std::lock_guard lock(m_mutex);
        const auto it = m_seen.find(path);
        return it != m_seen.end() && Clock::now() - it->second <= kFor;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFor = std::chrono::seconds(1);
    static constexpr std::size_t kMost = 64;
    std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_seen;
};

RecentlyServed g_recentlyServed;

} // namespace

// After nothing was connectable: a live owner means busy; none means the name does not
// exist, and what a dead owner left is removed.
DWORD OwnerState(const std::string& dir, const std::string& key, PipeSettings* settings) {
    const std::string path = MarkerPath(dir, key);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        struct stat st {};
        if (errno == EACCES && ::lstat(path.c_str(), &st) == 0) {
            if (g_recentlyServed.Lately(path)) {
                return ERROR_PIPE_BUSY;
            }
            if (!HeldByAccount(st, st.st_uid)) {
                return ERROR_FILE_NOT_FOUND;
            }
            g_recentlyServed.Saw(path);
            return ERROR_PIPE_BUSY;
        }
        // Out of descriptors is not "no such pipe": a caller must not give up on the name.
        return errno == EMFILE || errno == ENFILE ? ErrorFromErrno(errno) : ERROR_FILE_NOT_FOUND;
    }
    if (settings != nullptr) {
        ReadSettings(fd.get(), *settings);
    }
    if (FlockRetry(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    }
    if (StillLinked(fd.get())) {
        RemoveLeftovers(dir, key);
        ::unlink(path.c_str());
    }
    return ERROR_FILE_NOT_FOUND;
}

void NoteServed(const std::string& markerPath) {
    g_recentlyServed.Saw(markerPath);
}

} // namespace win32_posix
