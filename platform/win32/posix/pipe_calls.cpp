// The named-pipe calls: argument checks and the name's endpoints; the ends do the rest.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/listen_queues.h"
#include "platform/win32/posix/pipe_endpoint.h"
#include "platform/win32/posix/pipe_ends.h"
#include "platform/win32/posix/pipe_namespace.h"
#include "platform/win32/posix/queued_connections.h"
#include "platform/win32/posix/security.h"
#include "platform/win32/test_hooks.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <thread>

using namespace win32_posix;

namespace {

std::mutex g_failMutex;
DWORD g_failError = ERROR_SUCCESS;
int g_failCount = 0;

bool InjectedFailure(DWORD& error) {
    std::lock_guard lock(g_failMutex);
    if (g_failCount <= 0) {
        return false;
    }
    --g_failCount;
    error = g_failError;
    return true;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<PipeEnd> EndOf(HANDLE h) {
    return LookupHandleAs<PipeEnd>(h);
}

} // namespace

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                        DWORD, DWORD, DWORD nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (DWORD injected; InjectedFailure(injected)) {
        return FailHandle(injected);
    }
    const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
    if (access == 0) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if (access == PIPE_ACCESS_OUTBOUND) {
        // Servers here only receive: the system's pipes carry data from client to server.
        return FailHandle(ERROR_NOT_SUPPORTED);
    }
    const bool messageType = (dwPipeMode & PIPE_TYPE_MESSAGE) != 0;
    const bool readMessages = (dwPipeMode & PIPE_READMODE_MESSAGE) != 0;
    if (readMessages && !messageType) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if ((dwPipeMode & PIPE_NOWAIT) != 0) {
        return FailHandle(ERROR_NOT_SUPPORTED);
    }
    if (nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    PipeName name;
    if (ParsePipePath(lpName, name) != ERROR_SUCCESS) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    std::string dir;
    if (const DWORD error = PipeDirectory(true, dir); error != ERROR_SUCCESS) {
        return FailHandle(error);
    }

    SweepLeftovers(dir);

    PipeSettings settings;
    settings.maxInstances = nMaxInstances;
    settings.defaultTimeOut = nDefaultTimeOut == 0 ? 50 : nDefaultTimeOut;
    settings.messageType = messageType;
    PipeServer::Params params;
    params.dir = dir;
    params.key = name.key;
    params.overlapped = (dwOpenMode & FILE_FLAG_OVERLAPPED) != 0;
    params.messageType = messageType;
    params.readMessages = readMessages;
    params.everyone = OpenToEveryone(lpSecurityAttributes);

    DWORD error =
        JoinOwners(dir, name.key, name.readable, (dwOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0,
                   settings, params.marker);
    if (error == ERROR_SUCCESS) {
        error = TakeSlot(params.marker, settings.maxInstances, params.slotFd, params.slot);
    }
    if (error == ERROR_SUCCESS) {
        // The instance listens from the start: a client may connect before
        // ConnectNamedPipe, which then reports ERROR_PIPE_CONNECTED.
        error = ListenOnSlot(dir, name.key, params.slot, messageType, params.everyone,
                             params.listener, params.listenPath);
    }
    params.soleInstance = settings.maxInstances == 1;
    if (error != ERROR_SUCCESS) {
        LeaveOwners(dir, name.key, std::move(params.slotFd), std::move(params.marker), false);
        return FailHandle(error);
    }
    HANDLE h = InsertHandle(std::make_shared<PipeServer>(std::move(params)));
    return h != nullptr ? h : FailHandle(ERROR_NO_SYSTEM_RESOURCES);
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    const auto end = EndOf(hNamedPipe);
    return end ? end->Connect(lpOverlapped) : Fail(ERROR_INVALID_HANDLE);
}

BOOL DisconnectNamedPipe(HANDLE hNamedPipe) {
    const auto end = EndOf(hNamedPipe);
    return end ? end->Disconnect() : Fail(ERROR_INVALID_HANDLE);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    PipeName name;
    if (const DWORD error = ParsePipePath(lpFileName, name); error != ERROR_SUCCESS) {
        // Only pipes live here: any other path names nothing.
        return FailHandle(error);
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if ((dwDesiredAccess & GENERIC_WRITE) == 0) {
        return FailHandle(ERROR_ACCESS_DENIED); // every server instance is inbound
    }
    std::string dir = PipeDirectoryPath();
    UniqueFd socket;
    ucred server{};
    bool messageType = true;
    // A wait of ours already took its turn at the instance, or the instance this process
    // reached before listens still: neither looks at a path, so the directory needs no look.
    if (!TakeQueuedConnection(dir, name.key, socket, messageType) &&
        !ConnectToKeptInstance(dir, name.key, socket, server, messageType)) {
        if (const DWORD error = PipeDirectory(false, dir); error != ERROR_SUCCESS) {
            return FailHandle(error);
        }
        if (const DWORD error = ConnectToFreeInstance(dir, name.key, socket, server, messageType);
            error != ERROR_SUCCESS) {
            return FailHandle(error);
        }
    }
    HANDLE h = InsertHandle(std::make_shared<PipeClient>(
        std::move(socket), server, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
        messageType));
    return h != nullptr ? h : FailHandle(ERROR_NO_SYSTEM_RESOURCES);
}

namespace {

// This thread's watch on the endpoint directory for sockets put in place, emptied of what
// it saw before; -1 when there is none. Kept for the thread's life: closing an inotify
// descriptor costs the kernel tens of milliseconds.
struct Watch {
    std::string dir;
    UniqueFd fd;
};
thread_local Watch t_watch;

// A server listens again some tens of microseconds after it took its client: the short pauses
// of a waiting client must not grow by the default 50 us of timer slack.
class TimerSlack {
public:
    TimerSlack() : m_saved(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    }
    ~TimerSlack() {
        if (m_saved > 0) {
            ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_saved), 0, 0, 0);
        }
    }
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

private:
    int m_saved;
};

int DirectoryWatch(const std::string& dir) {
    Watch& watch = t_watch;
    if (watch.dir != dir || !watch.fd) {
        watch.fd.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        watch.dir = dir;
        // A new instance's socket is linked into place: IN_CREATE; an instance that listens
        // again after a while says so on its marker: IN_CLOSE_WRITE.
        if (watch.fd &&
            ::inotify_add_watch(watch.fd.get(), dir.c_str(), IN_CREATE | IN_CLOSE_WRITE) < 0) {
            watch.fd.reset();
        }
    }
    if (!watch.fd) {
        return -1;
    }
    alignas(inotify_event) char stale[4096];
    while (ReadRetry(watch.fd.get(), stale, sizeof stale) > 0) {
    }
    return watch.fd.get();
}

// Watches the endpoint directory for a socket file of `key` put in place: an instance
// that starts listening again. True when one appeared before the deadline; files of other names
// do not end the wait.
bool InstanceAppeared(int watch, const std::string& key, const Deadline& deadline) {
    alignas(inotify_event) char events[4096];
    const std::string marker = MarkerPath({}, key).substr(1);
    for (;;) {
        pollfd p{watch, POLLIN, 0};
        if (PollRetry(&p, 1, deadline) <= 0) {
            return false;
        }
        bool appeared = false;
        for (long n; (n = ReadRetry(watch, events, sizeof events)) > 0;) {
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                unsigned slot = 0;
                bool type = true;
                appeared = appeared || (e->len > 0 && (ParseSocketEntry(e->name, key, slot, type) ||
                                                       marker == e->name));
                at += static_cast<long>(sizeof(inotify_event) + e->len);
            }
        }
        if (appeared) {
            return true;
        }
    }
}

} // namespace

BOOL WaitNamedPipeW(LPCWSTR lpNamedPipeName, DWORD nTimeOut) {
    PipeName name;
    if (const DWORD error = ParsePipePath(lpNamedPipeName, name); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    std::string dir;
    if (const DWORD error = PipeDirectory(false, dir); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    // Set before the first pause only: most waits never pause.
    std::optional<TimerSlack> fineTimers;
    // Most waits end within a millisecond, when the server listens again: look a few times
    // first, and only then watch the directory. A process that made a watch pays for it at
    // exit: the kernel waits for a grace period (some 15 ms) when it is closed.
    bool watchTried = false;
    int watch = -1;
    PipeSettings settings;
    bool settling = false;
    // The name's recorded default time-out is read only when the caller asks for it.
    PipeSettings* const wanted = nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? &settings : nullptr;
    DWORD state = ProbeInstances(dir, name.key, wanted, &settling);
    const DWORD timeout = wanted != nullptr ? settings.defaultTimeOut : nTimeOut;
    const Deadline deadline = Deadline::After(timeout);
    const Deadline lookFirst = Deadline::After(2);
    // A freed instance listens on a new socket file: block until one appears. Look again now
    // and then all the same, for an owner that died or an event that was missed; without a
    // watch, look again soon at first, then every 2 ms.
    if (state == ERROR_PIPE_BUSY) {
        // One instance: wait in its queue, in turn with everybody else.
        const int left = deadline.PollTimeout();
        switch (QueueForSoleInstance(dir, name.key, left < 0 ? INFINITE : static_cast<DWORD>(left))) {
        case ERROR_SUCCESS:
            return TRUE;
        case ERROR_SEM_TIMEOUT:
            return Fail(ERROR_SEM_TIMEOUT);
        default:
            state = ProbeInstances(dir, name.key, nullptr, &settling);
            break;
        }
    }
    auto pause = std::chrono::microseconds(10);
    // A socket file that did not listen when looked at (an instance letting go of it, or a
    // dead one's) sends no more events: look again soon, then less and less often.
    int settle = 1;
    constexpr int kLookMs = 100;
    while (state == ERROR_PIPE_BUSY) {
        if (deadline.Expired()) {
            return Fail(ERROR_SEM_TIMEOUT);
        }
        // An instance that listens again within a millisecond tells no one: the looks
        // find it. Only then is the directory watched (this thread's watch is kept).
        if (!watchTried && lookFirst.Expired() && (watchTried = true) &&
            (watch = DirectoryWatch(dir)) >= 0) {
            // Set up before the next look, so that an instance freed meanwhile still wakes us.
            settling = false;
            state = ProbeInstances(dir, name.key, nullptr, &settling);
            continue;
        }
        if (!fineTimers) {
            fineTimers.emplace();
        }
        if (watch >= 0) {
            // No look at the kernel's tables on the way out: with many waiters woken at once,
            // those looks, not the server, would set the pace.
            const int left = deadline.PollTimeout();
            const int every = settling ? settle : kLookMs;
            const auto look = static_cast<DWORD>(left < 0 ? every : std::min(left, every));
            if (InstanceAppeared(watch, name.key, Deadline::After(look))) {
                return TRUE;
            }
            settle = settling ? std::min(settle * 2, kLookMs) : settle;
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
        }
        settling = false;
        state = ProbeInstances(dir, name.key, nullptr, &settling);
    }
    if (state == ERROR_SUCCESS && !ListeningQueuesKnown()) {
        // A listening instance may still hold an unaccepted client: without the kernel's
        // word, pause before saying free, so a caller's open-and-wait loop cannot spin.
        const int left = deadline.PollTimeout();
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 2 : std::min(left, 2)));
    }
    return state == ERROR_SUCCESS ? TRUE : Fail(state);
}

BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId) {
    const auto end = EndOf(Pipe);
    return end ? end->ProcessIdOf(false, ClientProcessId) : Fail(ERROR_INVALID_HANDLE);
}

BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId) {
    const auto end = EndOf(Pipe);
    return end ? end->ProcessIdOf(true, ServerProcessId) : Fail(ERROR_INVALID_HANDLE);
}

BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD, LPDWORD) {
    const auto end = EndOf(hNamedPipe);
    if (!end) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return lpMode != nullptr ? end->SetMode(*lpMode) : TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    const auto end = EndOf(hFile);
    return end ? end->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped)
               : Fail(ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    const auto end = EndOf(hFile);
    return end ? end->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped)
               : Fail(ERROR_INVALID_HANDLE);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (const auto end = EndOf(hFile)) {
        return end->OverlappedResult(lpOverlapped, lpNumberOfBytesTransferred, bWait);
    }
    // As on Windows, a finished operation is read from its OVERLAPPED alone, even after its
    // handle was closed; only a wait needs the handle.
    if (lpOverlapped == nullptr || (lpOverlapped->Internal == kStatusPending && bWait)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpOverlapped->Internal == kStatusPending) {
        return Fail(ERROR_IO_INCOMPLETE);
    }
    return CompletedResult(lpOverlapped, lpNumberOfBytesTransferred);
}

BOOL CancelIo(HANDLE hFile) {
    const auto end = EndOf(hFile);
    return end ? end->Cancel(nullptr, false) : Fail(ERROR_INVALID_HANDLE);
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    const auto end = EndOf(hFile);
    return end ? end->Cancel(lpOverlapped, true) : Fail(ERROR_INVALID_HANDLE);
}

namespace win32_test {

void FailCreateNamedPipe(DWORD error, int times) {
    std::lock_guard lock(g_failMutex);
    g_failError = error;
    g_failCount = times;
}

} // namespace win32_test
