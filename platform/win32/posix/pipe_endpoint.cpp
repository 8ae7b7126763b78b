#include "platform/win32/posix/pipe_endpoint.h"

#include "platform/win32/posix/diagnostics.h"
#include "platform/win32/posix/endpoint_files.h"
#include "platform/win32/posix/endpoint_sockets.h"
#include "platform/win32/posix/kept_endpoints.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/listen_queues.h"
#include "platform/win32/posix/owner_liveness.h"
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
    if (!plug) {
        plug.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!plug) {
            return ErrorFromErrno(errno);
        }
    }
    for (;;) {
        if (::connect(plug.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            return ERROR_SUCCESS;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return ERROR_PIPE_BUSY; // the socket is still unconnected: kept for the next try
        }
        const int error = errno;
        plug.reset();
        return ErrorFromErrno(error);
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

bool ConnectToKeptInstance(const std::string& dir, const std::string& key, UniqueFd& socket,
                           ucred& peer, bool& messageType) {
    bool foreign = false;
    if (ConnectThroughKept(dir + "/" + key, socket, peer, messageType, foreign) !=
        ConnectOutcome::Connected) {
        return false;
    }
    if (foreign) {
        NoteServed(MarkerPath(dir, key)); // as below: a busy turn then needs no lock table
    }
    return true;
}

DWORD ConnectToFreeInstance(const std::string& dir, const std::string& key, UniqueFd& socket,
                            ucred& peer, bool& messageType) {
    const std::string id = dir + "/" + key;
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
            if (PeerCredentials(socket.get(), peer) && peer.uid == owner) {
                messageType = type;
                if (owner != ::geteuid()) {
                    NoteServed(MarkerPath(dir, key));
                }
                KeepEndpoint(id, std::move(at), owner, type);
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

} // namespace win32_posix
