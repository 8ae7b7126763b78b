#include "platform/win32/posix/pipe_endpoint.h"

#include "platform/win32/posix/diagnostics.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/listen_queues.h"
#include "platform/win32/posix/pipe_namespace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// removed in the meantime protects nothing. A marker never moves once in place, so a marker
// that is still linked is still at its path.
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

// A private name beside `path` for a file that is being prepared: "<path>.new.<pid>.<random>".
// No client takes it for an endpoint; what a dead process left under one is swept by pid. The
// random part keeps others from making the name first: a pid is easy to foresee.
constexpr std::string_view kDraftMark = ".new.";

std::string DraftPath(const std::string& path) {
    return path + std::string(kDraftMark) + std::to_string(::getpid()) + "." + RandomHex();
}

// The pid in a draft's name; 0 when `entry` is no draft.
pid_t DraftMaker(const std::string& entry) {
    const auto at = entry.find(kDraftMark);
    if (at == std::string::npos) {
        return 0;
    }
    const long pid = std::strtol(entry.c_str() + at + kDraftMark.size(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool DraftOfTheDead(const std::string& entry) {
    const pid_t pid = DraftMaker(entry);
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes every file of `key` but its marker. Only safe while holding the marker
// exclusively: then no live instance exists. Drafts of live processes are theirs: a first
// instance that is about to publish its marker, say.
void RemoveLeftovers(const std::string& dir, const std::string& key) {
    const std::string marker = key + ".lock";
    for (const std::string& entry : EntriesOf(dir, key)) {
        if (entry != marker && (DraftMaker(entry) == 0 || DraftOfTheDead(entry))) {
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

// The credentials the kernel recorded for the other end of a connected socket.
bool PeerUid(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        return false;
    }
    uid = cred.uid;
    return true;
}

// Instance slot n of a name is a write lock on byte kSlotLockBase + n of its marker, taken
// through an open file description of its own. The marker is its owner's alone, so no
// other account can take a slot; the kernel frees it when its instance closes or dies.
constexpr off_t kSlotLockBase = 1 << 20;

bool LockSlot(int fd, unsigned slot) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSlotLockBase + static_cast<off_t>(slot);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A marker with the sticky bit names a pipe of one instance. Anyone may lstat the marker, so
// a client of any account then finds the instance at its usual place, without listing a
// directory that holds every pipe of the machine: many clients waiting on a busy log pipe
// would otherwise spend the server's time listing it.
constexpr mode_t kSoleInstanceBit = S_ISVTX;

bool SoleInstance(const struct stat& marker) {
    return (marker.st_mode & kSoleInstanceBit) != 0;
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

// A draft file that goes again unless kept.
struct DraftFile {
    std::string path;
    bool keep = false;
    explicit DraftFile(std::string p) : path(std::move(p)) {}
    DraftFile(const DraftFile&) = delete;
    DraftFile& operator=(const DraftFile&) = delete;
    ~DraftFile() {
        if (!keep) {
            ::unlink(path.c_str());
        }
    }
};

enum class TakeBack { Taken, Changed, No };

// A stranger who keeps putting the name back gets it after this many tries.
constexpr int kMostTakeBacks = 16;

// True when `theirs` (a name's marker) belongs to an account this server does not trust and
// the endpoint directory is the server's own, whose owner may remove any entry of it. Root's
// names are trusted, and only taken when their holder is dead.
bool MayTakeBack(const std::string& dir, const struct stat& theirs) {
    struct stat d {};
    return theirs.st_uid != ::geteuid() && theirs.st_uid != 0 && ::lstat(dir.c_str(), &d) == 0 &&
           d.st_uid == ::geteuid();
}

// Removes every file of `key` that another account put there: once the name is ours again,
// they are a stranger's leftovers or decoys.
void RemoveStrangers(const std::string& dir, const std::string& key) {
    for (const std::string& entry : EntriesOf(dir, key)) {
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
            ::unlink(path.c_str());
        }
    }
}

} // namespace

DWORD JoinOwners(const std::string& dir, const std::string& key, const std::string& readable,
                 bool firstInstance, PipeSettings& settings, UniqueFd& marker) {
    const std::string path = MarkerPath(dir, key);
    int takenBack = 0;
    for (;;) {
        // The usual case: the name is new. The marker is made under a name of its own, locked
        // and filled, and only then put in place, so nobody ever finds it unlocked and takes
        // it for a dead owner's. It is readable by its owner alone: nobody else can lock it
        // (and so fake a live owner or take a slot) or learn the readable name.
        DraftFile draft{DraftPath(path)};
        UniqueFd fresh(
            ::open(draft.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fresh) {
            draft.keep = true; // not ours
            if (errno == EEXIST && ++takenBack <= kMostTakeBacks) {
                continue; // someone made this name first, against all odds: draw another
            }
            return ErrorFromErrno(errno);
        }
        if (FlockRetry(fresh.get(), LOCK_SH) != 0) {
            return ErrorFromErrno(errno);
        }
        WriteSettings(fresh.get(), settings, readable, true);
        if (settings.maxInstances == 1 && ::fchmod(fresh.get(), 0600 | kSoleInstanceBit) != 0) {
            return ErrorFromErrno(errno);
        }
        if (::link(draft.path.c_str(), path.c_str()) == 0) {
            marker = std::move(fresh);
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
        // In a directory of its own a server takes its name back from an account it does not
        // trust, alive or dead: its marker replaces the stranger's in one step, so no client
        // finds the name unowned meanwhile, and clients judge instances by the marker's owner.
        const auto takeBack = [&](const struct stat& theirs) {
            if (!MayTakeBack(dir, theirs) || ++takenBack > kMostTakeBacks) {
                return TakeBack::No;
            }
            struct stat now {};
            if (::lstat(path.c_str(), &now) != 0 || now.st_ino != theirs.st_ino ||
                now.st_dev != theirs.st_dev) {
                return TakeBack::Changed;
            }
            if (S_ISDIR(theirs.st_mode)) {
                // No file replaces a directory: move it aside, out of every name's way.
                const std::string aside = dir + "/.taken." + RandomHex();
                if (::rename(path.c_str(), aside.c_str()) != 0) {
                    return TakeBack::No;
                }
                const bool removed = ::rmdir(aside.c_str()) == 0;
                Diagnose("pipe \\\\.\\pipe\\" + readable + " was held by " +
                         AccountName(theirs.st_uid) + " with a directory; took it back" +
                         (removed ? "" : ", its directory is left at " + aside));
                return TakeBack::Changed;
            }
            if (::rename(draft.path.c_str(), path.c_str()) != 0) {
                return TakeBack::No;
            }
            draft.keep = true; // it is the marker now
            RemoveStrangers(dir, key);
            Diagnose("pipe \\\\.\\pipe\\" + readable + " was held by " +
                     AccountName(theirs.st_uid) + "; took it back");
            return TakeBack::Taken;
        };
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (!fd) {
            if (errno == ENOENT) {
                continue; // removed as we looked
            }
            // Not a marker we may open: private to its owner, or no regular file at all (a
            // symlink, a directory, a socket), which only a stranger puts here.
            if (errno != EMFILE && errno != ENFILE && errno != ENOMEM &&
                ::lstat(path.c_str(), &st) == 0) {
                switch (takeBack(st)) {
                case TakeBack::Taken:
                    marker = std::move(fresh);
                    return ERROR_SUCCESS;
                case TakeBack::Changed:
                    continue;
                case TakeBack::No:
                    break;
                }
                Diagnose("pipe \\\\.\\pipe\\" + readable + " belongs to " + AccountName(st.st_uid) +
                         "; this account cannot serve it");
                return ERROR_ACCESS_DENIED;
            }
            return ErrorFromErrno(errno);
        }
        if (LockExclusive(fd.get(), firstInstance)) {
            if (!StillLinked(fd.get(), &st)) {
                continue;
            }
            // No live owner: whatever is here was left by the dead. Clear it and publish a
            // marker of our own, so that the name is ours alone.
            RemoveLeftovers(dir, key);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                Diagnose("pipe \\\\.\\pipe\\" + readable + ": a dead owner's marker " + path +
                         " belongs to " + AccountName(st.st_uid) +
                         ", which alone (or root) can remove it");
                return ERROR_ACCESS_DENIED;
            }
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return ErrorFromErrno(errno);
        }
        if (!StillLinked(fd.get(), &st)) {
            continue;
        }
        if (st.st_uid != ::geteuid()) {
            switch (takeBack(st)) {
            case TakeBack::Taken:
                marker = std::move(fresh);
                return ERROR_SUCCESS;
            case TakeBack::Changed:
                continue;
            case TakeBack::No:
                break;
            }
            // Another account serves the name: as on Windows, its pipe takes no instance of
            // ours, whatever the maximum.
            Diagnose("pipe \\\\.\\pipe\\" + readable + " is served by " + AccountName(st.st_uid));
            return ERROR_ACCESS_DENIED;
        }
        if (firstInstance) {
            // The marker stayed held: a live owner, even one that has not taken its slot yet.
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

DWORD TakeSlot(const UniqueFd& marker, DWORD maxInstances, UniqueFd& slotFd, unsigned& slot) {
    // A description of its own, so that each instance's lock is its own.
    const std::string self = "/proc/self/fd/" + std::to_string(marker.get());
    UniqueFd fd(::open(self.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        return ErrorFromErrno(errno);
    }
    for (unsigned n = 0; n < maxInstances; ++n) {
        if (LockSlot(fd.get(), n)) {
            slotFd = std::move(fd);
            slot = n;
            return ERROR_SUCCESS;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return ErrorFromErrno(errno);
        }
    }
    return ERROR_PIPE_BUSY;
}

DWORD ListenOnSlot(const std::string& dir, const std::string& key, unsigned slot, bool messageType,
                   bool everyone, UniqueFd& listener, std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return ErrorFromErrno(errno);
    }
    // bind gives the file the umask's mode: a client that met it at the instance's place
    // before the chmod would be refused for good. So the socket is bound under a draft name
    // no client takes for an instance, given its mode, set listening, and only then linked
    // into place: at its place it always listens, open to whom it should be.
    path = SocketPath(dir, key, slot, messageType);
    std::string draft;
    for (int tries = 0;; ++tries) {
        draft = DraftPath(path);
        sockaddr_un addr;
        socklen_t length = 0;
        UniqueFd dirHold;
        if (!MakeAddress(draft, addr, length, dirHold)) {
            return ERROR_INVALID_NAME;
        }
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            break;
        }
        // Someone made this draft's name first, against all odds: take another.
        if (errno != EADDRINUSE || tries == 8) {
            return ErrorFromErrno(errno);
        }
    }
    // A backlog of 0 queues exactly one connection: one client per instance, and a
    // second client finds the instance busy instead of waiting in a queue.
    if (::chmod(draft.c_str(), everyone ? 0666 : 0600) != 0 || ::listen(fd.get(), 0) != 0) {
        const DWORD error = ErrorFromErrno(errno);
        ::unlink(draft.c_str());
        return error;
    }
    constexpr int kMostTags = 8;
    // A link, not a rename: every rename makes each path walk of the machine that ran
    // meanwhile start again, and clients walk to these files all the time.
    for (int tries = 0;; ++tries) {
        if (::link(draft.c_str(), path.c_str()) == 0) {
            break;
        }
        const int error = errno;
        // The slot is ours, so is its place: what sits there was left by a dead instance of
        // ours, or, where the directory is ours, put there by a stranger; either goes.
        if (error == EEXIST && tries == 0 && ::unlink(path.c_str()) == 0) {
            continue;
        }
        if ((error != EEXIST && error != EPERM) || tries == kMostTags) {
            ::unlink(draft.c_str());
            return ErrorFromErrno(error);
        }
        // Someone else's file sits where the instance would listen, and a sticky directory
        // that is not ours keeps it there; it is never taken for ours (clients check the
        // owner). Listen under another name instead.
        path = SocketPath(dir, key, slot, messageType, RandomHex());
    }
    ::unlink(draft.c_str());
    listener = std::move(fd);
    return ERROR_SUCCESS;
}

DWORD PlugInstance(const std::string& path, UniqueFd& plug) {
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
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            plug = std::move(fd);
            return ERROR_SUCCESS;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN ? ERROR_PIPE_BUSY : ErrorFromErrno(errno);
    }
}

void SignalListening(const std::string& dir, const std::string& key) {
    UniqueFd marker(::open(MarkerPath(dir, key).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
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
    // A name belongs to the account of its marker; only that account's instances count.
    // Sockets of other accounts under the name are impostors: never connected to, or, when
    // the kernel says the listener is someone else's, dropped before a byte is written.
    struct stat markerStat {};
    if (::lstat(MarkerPath(dir, key).c_str(), &markerStat) != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    const uid_t owner = markerStat.st_uid;
    bool denied = false;
    bool exhausted = false;
    bool busy = false;
    bool stranger = false; // someone else's file where an instance would listen
    const auto connected = [&](const std::string& path, bool type) {
        // The file is judged and connected to through one descriptor: whoever puts their
        // own socket at the path once it was judged is never reached.
        UniqueFd at(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!at || ::fstat(at.get(), &st) != 0) {
            return false;
        }
        if (!S_ISSOCK(st.st_mode) || st.st_uid != owner) {
            stranger = true;
            return false;
        }
        switch (TryConnect("/proc/self/fd/" + std::to_string(at.get()), socket)) {
        case ConnectOutcome::Connected: {
            uid_t peer = 0;
            if (PeerUid(socket.get(), peer) && peer == owner) {
                messageType = type;
                if (owner != ::geteuid()) {
                    g_recentlyServed.Saw(MarkerPath(dir, key));
                }
                return true;
            }
            socket.reset();
            return false;
        }
        case ConnectOutcome::Denied:
            denied = true;
            return false;
        case ConnectOutcome::Busy:
            busy = true;
            return false;
        case ConnectOutcome::Failed:
            exhausted = exhausted || errno == EMFILE || errno == ENFILE;
            return false;
        default:
            return false;
        }
    };
    // Most names have one instance: try its places before listing the directory. A sole
    // instance listens nowhere else, unless a stranger's file took its place.
    const std::string first = SocketPath(dir, key, 0, true);
    const std::string firstOfBytes = SocketPath(dir, key, 0, false);
    // Slot 0 is one instance of one type: a busy message pipe's place leaves no byte pipe's
    // to try.
    if (connected(first, true) || (!busy && connected(firstOfBytes, false))) {
        return ERROR_SUCCESS;
    }
    if (!SoleInstance(markerStat) || stranger) {
        for (const std::string& entry : EntriesOf(dir, key)) {
            unsigned slot = 0;
            bool type = true;
            const std::string path = dir + "/" + entry;
            if (ParseSocketEntry(entry, key, slot, type) && path != first && path != firstOfBytes &&
                connected(path, type)) {
                return ERROR_SUCCESS;
            }
        }
    }
    if (exhausted) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    // An instance that holds a queued client proves a live owner; only without one is the
    // owner looked for.
    const DWORD state = busy ? ERROR_PIPE_BUSY : OwnerState(dir, key, nullptr);
    return state == ERROR_PIPE_BUSY && denied ? ERROR_ACCESS_DENIED : state;
}

namespace {

// The entries of `key` where its instances may listen: for a sole instance its two usual
// places, unless a stranger's file sits in one of them; else every entry of the name.
std::vector<std::string> PlacesOf(const std::string& dir, const std::string& key,
                                  const struct stat& marker) {
    if (SoleInstance(marker)) {
        std::vector<std::string> places;
        bool stranger = false;
        for (const bool messageType : {true, false}) {
            const std::string path = SocketPath(dir, key, 0, messageType);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                const bool ours = S_ISSOCK(st.st_mode) && st.st_uid == marker.st_uid;
                stranger = stranger || !ours;
                places.push_back(path.substr(dir.size() + 1));
                if (ours && messageType) {
                    break; // slot 0 is one instance: no byte pipe's place besides
                }
            }
        }
        if (!stranger) {
            return places;
        }
    }
    return EntriesOf(dir, key);
}

} // namespace

DWORD ProbeInstances(const std::string& dir, const std::string& key, PipeSettings* settings,
                     bool* settling) {
    struct stat markerStat {};
    if (::lstat(MarkerPath(dir, key).c_str(), &markerStat) != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::optional<std::map<std::uint64_t, std::uint32_t>> queues;
    bool queuesRead = false;
    for (const std::string& entry : PlacesOf(dir, key, markerStat)) {
        unsigned slot = 0;
        bool type = true;
        struct stat st {};
        if (!ParseSocketEntry(entry, key, slot, type) ||
            ::lstat((dir + "/" + entry).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != markerStat.st_uid) {
            continue;
        }
        if (!queuesRead) {
            queues = ListeningQueueLengths();
            queuesRead = true;
        }
        if (queues) {
            // Free: listening with nobody queued. Not listening at all: a dead leftover.
            const auto it = queues->find(static_cast<std::uint64_t>(st.st_ino));
            if (it == queues->end() && settling != nullptr) {
                *settling = true;
            }
            if (it == queues->end() || it->second > 0) {
                continue;
            }
        }
        if (settings != nullptr) {
            UniqueFd marker(
                ::open(MarkerPath(dir, key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (marker) {
                ReadSettings(marker.get(), *settings);
            }
        }
        return ERROR_SUCCESS;
    }
    return OwnerState(dir, key, settings);
}

DWORD LiveOwner(const std::string& dir, const std::string& key, uid_t& owner) {
    if (const DWORD state = OwnerState(dir, key, nullptr); state != ERROR_PIPE_BUSY) {
        return state;
    }
    struct stat st {};
    if (::lstat(MarkerPath(dir, key).c_str(), &st) != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    owner = st.st_uid;
    return ERROR_SUCCESS;
}

void SweepLeftovers(const std::string& dir) {
    // Once per directory and process: a run that was killed leaves its endpoints behind,
    // and in a sticky directory only its own account can remove them.
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(dir).second) {
            return;
        }
    }
    // A look at a bounded number of entries: others may fill an open directory with files of
    // their own, and a run must not pay for them. What lies beyond is left to later sweeps.
    constexpr std::size_t kMostEntries = 512;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
        std::size_t seen = 0;
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
            if (++seen == kMostEntries) {
                break;
            }
        }
        ::closedir(d);
    }
    const uid_t self = ::geteuid();
    // Our own markers are probed with a lock of their own, never through the kernel's lock
    // table: reading that table stalls every lock of the machine for an RCU grace period.
    constexpr std::string_view kMarker = ".lock";
    const auto isMarker = [&](const std::string& name) {
        return name.ends_with(kMarker) && name.find('.') == name.size() - kMarker.size();
    };
    // Sockets of a name that has its marker are the marker's business: spare them a look.
    std::set<std::string> marked;
    for (const std::string& name : names) {
        if (isMarker(name)) {
            marked.insert(name.substr(0, name.size() - kMarker.size()));
        }
    }
    for (const std::string& name : names) {
        const std::string key = name.substr(0, name.find('.'));
        const bool marker = isMarker(name);
        const pid_t draftMaker = DraftMaker(name);
        if (!marker && draftMaker == 0 && marked.contains(key)) {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != self) {
            continue;
        }
        if (marker) {
            UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (fd && FlockRetry(fd.get(), LOCK_EX | LOCK_NB) == 0 && StillLinked(fd.get())) {
                RemoveLeftovers(dir, key);
                ::unlink(path.c_str());
            }
        } else if (draftMaker != 0) {
            // A marker or socket whose maker died before it was published.
            if (DraftOfTheDead(name)) {
                ::unlink(path.c_str());
            }
        } else if (S_ISSOCK(st.st_mode)) {
            // A socket with no marker has no live owner, unless it still listens.
            UniqueFd probe;
            if (TryConnect(path, probe) == ConnectOutcome::Refused) {
                ::unlink(path.c_str());
            }
        }
    }
}

} // namespace win32_posix
