#include "platform/win32/posix/pipe_endpoint.h"

#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/listen_queues.h"
#include "platform/win32/posix/pipe_namespace.h"
#include "platform/win32/posix/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace win32_posix {
namespace {

int FlockRetry(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// True when the file behind `fd` still has a name: a lock taken on a file that someone
// removed in the meantime protects nothing. Endpoint files are never renamed or linked,
// so a file that is still linked is still at its path.
bool StillLinked(int fd, struct stat* own = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    if (own != nullptr) {
        *own = st;
    }
    return st.st_nlink > 0;
}

std::vector<std::string> EntriesOf(const std::string& dir, const std::string& key) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    const std::string stem = key + ".";
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    return names;
}

// Removes every file of `key` but its marker. Only safe while holding the marker
// exclusively: then no live instance exists.
void RemoveLeftovers(const std::string& dir, const std::string& key) {
    const std::string marker = key + ".lock";
    for (const std::string& entry : EntriesOf(dir, key)) {
        if (entry != marker) {
            ::unlink((dir + "/" + entry).c_str());
        }
    }
}

void WriteSettings(int fd, const PipeSettings& s, const std::string& readable, bool fresh) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "1 %u %u %s\n", s.maxInstances, s.defaultTimeOut,
                                s.messageType ? "msg" : "byte");
    std::string content(line, static_cast<std::size_t>(n));
    content += readable;
    content += '\n';
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t w =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        done += static_cast<std::size_t>(w);
    }
    // Cut what a longer predecessor left. Never truncate to zero before writing: ext4 then
    // flushes the file to disk on close, which costs milliseconds per pipe.
    if (!fresh) {
        ::ftruncate(fd, static_cast<off_t>(content.size()));
    }
}

bool ReadSettings(int fd, PipeSettings& s) {
    char buf[64] = {};
    ssize_t n;
    do {
        n = ::pread(fd, buf, sizeof buf - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    unsigned version = 0, max = 0, timeout = 0;
    char type[8] = {};
    if (std::sscanf(buf, "%u %u %u %7s", &version, &max, &timeout, type) != 4 || version != 1 ||
        max < 1 || max > PIPE_UNLIMITED_INSTANCES) {
        return false;
    }
    s.maxInstances = max;
    s.defaultTimeOut = timeout;
    s.messageType = std::strcmp(type, "msg") == 0;
    return true;
}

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

enum class ConnectOutcome { Connected, Busy, Refused, Gone, Denied, Failed };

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

// After nothing was connectable: a live owner means busy; none means the name does not
// exist, and what a dead owner left is removed.
DWORD OwnerState(const std::string& dir, const std::string& key, PipeSettings* settings) {
    const std::string path = MarkerPath(dir, key);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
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

// Slot n of a name is an abstract Unix socket bound to a name made of the directory, the
// key and n. Binding it takes the slot; the kernel frees it when its owner closes it or
// dies, so a slot can never be left behind. Returns 0 or the errno of bind().
int BindSlot(int fd, const std::string& dir, const std::string& key, unsigned slot) {
    static std::mutex mutex;
    static std::string lastDir;
    static std::string lastDirHash;
    std::string dirHash;
    {
        std::lock_guard lock(mutex);
        if (dir != lastDir) {
            const auto digest = Sha256(dir.data(), dir.size());
            static constexpr char kDigits[] = "0123456789abcdef";
            lastDirHash.clear();
            for (std::size_t i = 0; i < 8; ++i) {
                lastDirHash.push_back(kDigits[digest[i] >> 4]);
                lastDirHash.push_back(kDigits[digest[i] & 0xF]);
            }
            lastDir = dir;
        }
        dirHash = lastDirHash;
    }
    const std::string name = "kestrane-slot/" + dirHash + "/" + key + "/" + std::to_string(slot);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the abstract namespace, which has no files.
    std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                               std::min(name.size(), sizeof addr.sun_path - 1));
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 ? 0 : errno;
}

// Takes the marker exclusively, which only works when no owner holds it. Owners hold it
// shared for their whole life; a client probing for a live owner holds it exclusively for a
// moment only. So, when `patient`, a lock that is taken is tried again for a few ms before
// it counts as an owner's. Fails with errno EWOULDBLOCK.
bool LockExclusive(int markerFd, bool patient) {
    for (int attempt = 0;; ++attempt) {
        if (FlockRetry(markerFd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK || !patient || attempt == 20) {
            return false;
        }
        ::usleep(500);
    }
}

} // namespace

DWORD JoinOwners(const std::string& dir, const std::string& key, const std::string& readable,
                 bool firstInstance, PipeSettings& settings, UniqueFd& marker) {
    const std::string path = MarkerPath(dir, key);
    for (;;) {
        // The usual case: the name is new. The marker is made under a name of its own, locked
        // and filled, and only then put in place, so nobody ever finds it unlocked and takes
        // it for a dead owner's.
        static std::atomic<unsigned> g_nextDraft{0};
        const std::string draft =
            path + ".new." + std::to_string(::getpid()) + "." + std::to_string(g_nextDraft++);
        UniqueFd fresh(
            ::open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fresh) {
            return ErrorFromErrno(errno);
        }
        if (FlockRetry(fresh.get(), LOCK_SH) != 0) {
            const DWORD error = ErrorFromErrno(errno);
            ::unlink(draft.c_str());
            return error;
        }
        ::fchmod(fresh.get(), 0644); // the umask may have cut it
        WriteSettings(fresh.get(), settings, readable, true);
        const int published = ::link(draft.c_str(), path.c_str());
        const int publishError = errno;
        ::unlink(draft.c_str());
        if (published == 0) {
            marker = std::move(fresh);
            return ERROR_SUCCESS;
        }
        if (publishError != EEXIST) {
            return ErrorFromErrno(publishError);
        }
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            if (errno == ENOENT) {
                continue; // removed as we looked
            }
            return ErrorFromErrno(errno);
        }
        if (LockExclusive(fd.get(), firstInstance)) {
            struct stat st {};
            if (!StillLinked(fd.get(), &st)) {
                continue;
            }
            // No live owner: whatever is here was left by the dead.
            RemoveLeftovers(dir, key);
            if ((st.st_mode & 0777) != 0644) {
                ::fchmod(fd.get(), 0644); // the umask may have cut it
            }
            WriteSettings(fd.get(), settings, readable, false);
            if (FlockRetry(fd.get(), LOCK_SH) != 0) {
                return ErrorFromErrno(errno);
            }
            // The downgrade let go for a moment: someone may have removed the marker.
            if (!StillLinked(fd.get())) {
                continue;
            }
            marker = std::move(fd);
            return ERROR_SUCCESS;
        }
        if (errno != EWOULDBLOCK) {
            return ErrorFromErrno(errno);
        }
        if (firstInstance) {
            // The marker stayed held: a live owner, even one that has not bound its slot yet.
            return ERROR_ACCESS_DENIED;
        }
        if (FlockRetry(fd.get(), LOCK_SH) != 0) {
            return ErrorFromErrno(errno);
        }
        if (!StillLinked(fd.get())) {
            continue;
        }
        PipeSettings recorded;
        if (ReadSettings(fd.get(), recorded)) {
            // The first instance fixed the name's maximum and type.
            settings.maxInstances = recorded.maxInstances;
            settings.defaultTimeOut = recorded.defaultTimeOut;
        }
        marker = std::move(fd);
        return ERROR_SUCCESS;
    }
}

DWORD TakeSlot(const std::string& dir, const std::string& key, DWORD maxInstances, UniqueFd& slotFd,
               unsigned& slot) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return ErrorFromErrno(errno);
    }
    for (unsigned n = 0; n < maxInstances; ++n) {
        switch (BindSlot(fd.get(), dir, key, n)) {
        case 0:
            slotFd = std::move(fd);
            slot = n;
            return ERROR_SUCCESS;
        case EADDRINUSE:
            continue; // a live instance has it
        default:
            return ErrorFromErrno(errno);
        }
    }
    return ERROR_PIPE_BUSY;
}

DWORD ListenOnSlot(const std::string& dir, const std::string& key, unsigned slot, bool messageType,
                   bool everyone, UniqueFd& listener) {
    const std::string path = SocketPath(dir, key, slot, messageType);
    sockaddr_un addr;
    socklen_t length = 0;
    UniqueFd dirHold;
    if (!MakeAddress(path, addr, length, dirHold)) {
        return ERROR_INVALID_NAME;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return ErrorFromErrno(errno);
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        if (errno != EADDRINUSE) {
            return ErrorFromErrno(errno);
        }
        // A dead predecessor's socket: the slot lock is ours, so is the place.
        ::unlink(path.c_str());
        ::unlink(SocketPath(dir, key, slot, !messageType).c_str());
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            return ErrorFromErrno(errno);
        }
    }
    // Permissions first, listen after: until then a connect is refused, so no client slips
    // in under the umask's mode.
    // A backlog of 0 queues exactly one connection: one client per instance, and a
    // second client finds the instance busy instead of waiting in a queue.
    if (::chmod(path.c_str(), everyone ? 0666 : 0600) != 0 || ::listen(fd.get(), 0) != 0) {
        const DWORD error = ErrorFromErrno(errno);
        ::unlink(path.c_str());
        return error;
    }
    listener = std::move(fd);
    return ERROR_SUCCESS;
}

void LeaveOwners(const std::string& dir, const std::string& key, UniqueFd slotFd, UniqueFd marker,
                 bool soleInstance) {
    slotFd.reset(); // frees the slot
    if (marker && FlockRetry(marker.get(), LOCK_EX | LOCK_NB) == 0) {
        const std::string path = MarkerPath(dir, key);
        if (StillLinked(marker.get())) {
            // The last live owner: nothing of the name should stay behind. With one
            // instance allowed there was no other, and its own files are gone already.
            if (!soleInstance) {
                RemoveLeftovers(dir, key);
            }
            ::unlink(path.c_str());
        }
    }
}

DWORD ConnectToFreeInstance(const std::string& dir, const std::string& key, UniqueFd& socket,
                            bool& messageType) {
    bool denied = false;
    bool exhausted = false;
    const auto connected = [&](const std::string& path, bool type) {
        switch (TryConnect(path, socket)) {
        case ConnectOutcome::Connected:
            messageType = type;
            return true;
        case ConnectOutcome::Denied:
            denied = true;
            return false;
        case ConnectOutcome::Failed:
            exhausted = exhausted || errno == EMFILE || errno == ENFILE;
            return false;
        default:
            return false;
        }
    };
    // Most names have one instance: try its socket before listing the directory.
    const std::string first = SocketPath(dir, key, 0, true);
    if (connected(first, true)) {
        return ERROR_SUCCESS;
    }
    for (const std::string& entry : EntriesOf(dir, key)) {
        unsigned slot = 0;
        bool type = true;
        if (ParseSocketEntry(entry, key, slot, type) && dir + "/" + entry != first &&
            connected(dir + "/" + entry, type)) {
            return ERROR_SUCCESS;
        }
    }
    if (exhausted) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    const DWORD state = OwnerState(dir, key, nullptr);
    return state == ERROR_PIPE_BUSY && denied ? ERROR_ACCESS_DENIED : state;
}

DWORD ProbeInstances(const std::string& dir, const std::string& key, PipeSettings& settings) {
    std::optional<std::map<std::uint64_t, std::uint32_t>> queues;
    bool queuesRead = false;
    for (const std::string& entry : EntriesOf(dir, key)) {
        unsigned slot = 0;
        bool type = true;
        struct stat st {};
        if (!ParseSocketEntry(entry, key, slot, type) ||
            ::lstat((dir + "/" + entry).c_str(), &st) != 0) {
            continue;
        }
        if (!queuesRead) {
            queues = ListeningQueueLengths();
            queuesRead = true;
        }
        if (queues) {
            // Free: listening with nobody queued. Not listening at all: a dead leftover.
            const auto it = queues->find(static_cast<std::uint64_t>(st.st_ino));
            if (it == queues->end() || it->second > 0) {
                continue;
            }
        }
        UniqueFd marker(::open(MarkerPath(dir, key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (marker) {
            ReadSettings(marker.get(), settings);
        }
        return ERROR_SUCCESS;
    }
    return OwnerState(dir, key, &settings);
}

} // namespace win32_posix
