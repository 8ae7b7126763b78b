#include "platform/win32/posix/endpoint_files.h"

#include "platform/win32/posix/pipe_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/file.h>

namespace win32_posix {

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
bool StillLinked(int fd, struct stat* own) {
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
namespace {
constexpr std::string_view kDraftMark = ".new.";
} // namespace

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

// Instance slot n of a name is a write lock on byte kSlotLockBase + n of its marker, taken
// through an open file description of its own. The marker is its owner's alone, so no
// other account can take a slot; the kernel frees it when its instance closes or dies.
namespace {
constexpr off_t kSlotLockBase = 1 << 20;
} // namespace

bool LockSlot(int fd, unsigned slot) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSlotLockBase + static_cast<off_t>(slot);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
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

} // namespace win32_posix
