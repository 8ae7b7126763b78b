#include "peers/common/connection_server.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peers/common/sid_text.h"
#include "peers/common/stop_signal.h"
#include "pipe/pipe_path.h"

namespace peers {

namespace {

constexpr DWORD kRetryMs = 1000;   // a failed re-arm is tried again after this
constexpr DWORD kMaxSleepMs = 500; // a stop without the watcher thread is seen this soon
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr int kMaxFailedWaits = 100;

// False once the pipe's endpoints are gone (someone removed the endpoint directory or our
// files in it): nobody can reach the service any more, so it had better stop and say so than
// run on unreachable.
bool StillReachable(const char16_t* pipeName) {
    char16_t path[260];
    FormatPipePath(path, std::size(path), pipeName);
    if (WaitNamedPipeW(path, 1)) {
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// An account as a map key; every unknown account is one.
std::string AccountKey(const PipeAccount& account) {
    return account.known ? std::string(std::begin(account.sid), std::end(account.sid))
                         : std::string();
}

// Time from `now` until `tick` on the wrapping millisecond clock; 0 once it has passed.
DWORD Until(DWORD tick, DWORD now) {
    const auto left = static_cast<std::int32_t>(tick - now);
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// One instance and its one connection. Every read stays pending on the instance's own
// event, so a client that stalls holds nothing but its instance.
struct Instance {
    enum class State { Unarmed, Connecting, Reading };
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED ov{};
    State state = State::Unarmed;
    bool pending = false;
    DWORD opened = 0;  // when its client connected
    DWORD last = 0;    // when its client last wrote
    DWORD retryAt = 0; // when to try listening again
    DWORD idleMs = 0;  // how long its client may stay silent
    Connection connection{};
    std::vector<BYTE> buffer = std::vector<BYTE>(kReadBytes);
};

class Server {
public:
    Server(const ServeOptions& options, const std::function<void(Connection&&)>& onConnection)
        : m_options(options), m_onConnection(onConnection), m_instances(options.instances) {}
    ~Server() {
        for (Instance& inst : m_instances) {
            if (inst.pipe != INVALID_HANDLE_VALUE) {
                CloseHandle(inst.pipe);
            }
            if (inst.event != nullptr) {
                CloseHandle(inst.event);
            }
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Create();
    bool Serve();

private:
    void Arm(DWORD i);
    void Begin(DWORD i);
    void ReadWhatIsThere(DWORD i);
    void Collect(DWORD i);
    void Take(DWORD i, DWORD n);
    void End(DWORD i);
    void Drop(DWORD i, const char* why);
    DWORD ExpireAndTimeToNext(DWORD now);
    DWORD IdleBoundFor(const PipeAccount& account, DWORD now);
    void ArmWake(DWORD now, DWORD ms);

    const ServeOptions& m_options;
    // When each account's last client was dropped, silent or slow.
    std::map<std::string, DWORD> m_silentAt;
    const std::function<void(Connection&&)>& m_onConnection;
    std::vector<Instance> m_instances;
    // When the wake timer falls due, while it is armed and has not fired.
    std::optional<DWORD> m_wakeAt;
};

bool Server::Create() {
    char16_t path[256];
    FormatPipePath(path, std::size(path), m_options.pipeName);
    SECURITY_DESCRIPTOR sd{};
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE); // callers run under any account
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &sd, FALSE};
    for (DWORD i = 0; i < m_instances.size(); ++i) {
        Instance& inst = m_instances[i];
        inst.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const DWORD mode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                           (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        inst.pipe = CreateNamedPipeW(path, mode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     m_options.instances, 1024, 1024, 1000, &sa);
        if (inst.event == nullptr || inst.pipe == INVALID_HANDLE_VALUE) {
            return false;
        }
        inst.ov.hEvent = inst.event;
        Arm(i);
    }
    return true;
}

void Server::Arm(DWORD i) {
    Instance& inst = m_instances[i];
    inst.connection = {};
    inst.pending = false;
    if (ConnectNamedPipe(inst.pipe, &inst.ov)) {
        Begin(i);
        return;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
        inst.state = Instance::State::Connecting;
        inst.pending = true;
    } else if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
        Begin(i); // a client got there first
    } else {
        std::fprintf(stderr, "instance %lu cannot listen again, err=%lu; retrying in a second\n",
                     static_cast<unsigned long>(i), static_cast<unsigned long>(err));
        inst.state = Instance::State::Unarmed;
        inst.retryAt = GetTickCount() + kRetryMs;
    }
}

void Server::Begin(DWORD i) {
    Instance& inst = m_instances[i];
    inst.state = Instance::State::Reading;
    inst.pending = false;
    inst.opened = inst.last = GetTickCount();
    if (!GetNamedPipeClientProcessId(inst.pipe, &inst.connection.senderPid)) {
        inst.connection.senderPid = 0;
    }
    if (!pipe_PeerAccount(inst.pipe, false, inst.connection.senderAccount)) {
        inst.connection.senderAccount = {};
    }
    inst.idleMs = IdleBoundFor(inst.connection.senderAccount, inst.opened);
}

// Clients write as soon as they are connected; the idle bound is only for a slow machine. An
// account whose clients lately held an instance without finishing gets a short one: else a few of
// its connectors, each waiting in the kernel's queue for its turn, would hold every
// instance for the whole bound, turn after turn, and nobody else would get one.
DWORD Server::IdleBoundFor(const PipeAccount& account, DWORD now) {
    constexpr DWORD kRememberMs = 10000;
    constexpr DWORD kShortIdleMs = 50;
    const auto it = m_silentAt.find(AccountKey(account));
    if (it == m_silentAt.end()) {
        return m_options.idleMs;
    }
    if (now - it->second > kRememberMs) {
        m_silentAt.erase(it);
        return m_options.idleMs;
    }
    return std::min(m_options.idleMs, kShortIdleMs);
}

void Server::Take(DWORD i, DWORD n) {
    Instance& inst = m_instances[i];
    inst.last = GetTickCount();
    const std::size_t room = m_options.maxConnectionBytes - inst.connection.bytes.size();
    if (n > room) {
        inst.connection.overflow = true;
        n = static_cast<DWORD>(room);
    }
    inst.connection.bytes.append(reinterpret_cast<const char*>(inst.buffer.data()), n);
}

// The client closed or wrote an empty message: what it wrote is whole.
void Server::End(DWORD i) {
    Instance& inst = m_instances[i];
    Connection done = std::move(inst.connection);
    DisconnectNamedPipe(inst.pipe);
    Arm(i);
    const DWORD began = GetTickCount();
    m_onConnection(std::move(done));
    // Nobody was read meanwhile: the handler's time is the server's, not its clients'.
    const DWORD took = GetTickCount() - began;
    for (Instance& other : m_instances) {
        if (other.state == Instance::State::Reading) {
            other.opened += took;
            other.last += took;
        }
    }
}

void Server::Drop(DWORD i, const char* why) {
    // Bounded: one entry per account, and accounts are few.
    constexpr std::size_t kMostAccounts = 4096;
    if (m_silentAt.size() < kMostAccounts) {
        m_silentAt[AccountKey(m_instances[i].connection.senderAccount)] = GetTickCount();
    }
    // Named, so that whoever misses a client's records can tell it was this bound.
    const Connection& dropped = m_instances[i].connection;
    const std::string sid = SidText(dropped.senderAccount);
    std::fprintf(stderr, "dropped a %s client (pid %lu, %s)\n", why,
                 static_cast<unsigned long>(dropped.senderPid),
                 sid.empty() ? "account unknown" : sid.c_str());
    DisconnectNamedPipe(m_instances[i].pipe);
    Arm(i);
}

// Reads until the read would wait, the connection ends or it has sent more than it may.
void Server::ReadWhatIsThere(DWORD i) {
    Instance& inst = m_instances[i];
    while (inst.state == Instance::State::Reading && !inst.pending) {
        if (inst.connection.overflow) {
            End(i); // more than any request: hand over what fits and hang up on the rest
            return;
        }
        DWORD n = 0;
        if (ReadFile(inst.pipe, inst.buffer.data(), static_cast<DWORD>(inst.buffer.size()), &n,
                     &inst.ov)) {
            GetOverlappedResult(inst.pipe, &inst.ov, &n, FALSE);
            if (n == 0) {
                End(i);
                return;
            }
            Take(i, n);
            continue;
        }
        const DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) {
            inst.pending = true;
        } else if (err == ERROR_MORE_DATA) {
            GetOverlappedResult(inst.pipe, &inst.ov, &n, FALSE);
            Take(i, n);
        } else {
            End(i);
        }
    }
}

// Moves a pending connect or read forward when it has completed.
void Server::Collect(DWORD i) {
    Instance& inst = m_instances[i];
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(inst.pipe, &inst.ov, &n, FALSE);
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (err == ERROR_IO_INCOMPLETE) {
        return;
    }
    inst.pending = false;
    if (inst.state == Instance::State::Connecting) {
        if (ok) {
            Begin(i);
            return;
        }
        // Out of descriptors, say: trying again at once would only fail again at once.
        std::fprintf(stderr, "instance %lu cannot take a client, err=%lu; retrying in a second\n",
                     static_cast<unsigned long>(i), static_cast<unsigned long>(err));
        DisconnectNamedPipe(inst.pipe);
        inst.state = Instance::State::Unarmed;
        inst.retryAt = GetTickCount() + kRetryMs;
        return;
    }
    if (ok && n == 0) {
        End(i);
    } else if (ok || err == ERROR_MORE_DATA) {
        Take(i, n);
    } else {
        End(i);
    }
}

// Drops connections past their limits, re-arms instances whose retry is due, and returns the
// time until the next such deadline.
DWORD Server::ExpireAndTimeToNext(DWORD now) {
    DWORD next = kMaxSleepMs;
    for (DWORD i = 0; i < m_instances.size(); ++i) {
        Instance& inst = m_instances[i];
        if (inst.state == Instance::State::Unarmed && Until(inst.retryAt, now) == 0) {
            Arm(i);
        }
        if (inst.state == Instance::State::Reading && inst.pending &&
            (Until(inst.last + inst.idleMs, now) == 0 ||
             Until(inst.opened + m_options.connectionMs, now) == 0)) {
            // Its bytes may have come while this thread was busy with others or not
            // scheduled at all: a client is judged by what it sent, not by when we looked.
            Collect(i);
            ReadWhatIsThere(i);
        }
        if (inst.state == Instance::State::Reading) {
            const DWORD idle = Until(inst.last + inst.idleMs, now);
            const DWORD whole = Until(inst.opened + m_options.connectionMs, now);
            if (idle == 0 || whole == 0) {
                Drop(i, idle == 0 ? "silent" : "slow");
                continue;
            }
            next = std::min({next, idle, whole});
        }
        if (inst.state == Instance::State::Unarmed) {
            next = std::min(next, Until(inst.retryAt, now));
        }
    }
    return next;
}

// Arming the timer is a system call, and most turns of a busy loop would set it to about
// the same time again: it is set only when it must fall due sooner than it will. Waking
// early costs one idle turn.
void Server::ArmWake(DWORD now, DWORD ms) {
    if (m_wakeAt && static_cast<LONG>(*m_wakeAt - now) > 0 && *m_wakeAt - now <= ms) {
        return;
    }
    const LARGE_INTEGER due{.QuadPart = static_cast<LONGLONG>(ms) * -10000LL};
    SetWaitableTimer(m_options.wake, &due, 0, nullptr, nullptr, FALSE);
    m_wakeAt = now + ms;
}

bool Server::Serve() {
    std::vector<HANDLE> handles;
    std::vector<DWORD> owners;
    int failedWaits = 0;
    DWORD lastLook = GetTickCount();
    for (;;) {
        if (GetTickCount() - lastLook >= 1000) {
            lastLook = GetTickCount();
            if (!StillReachable(m_options.pipeName)) {
                std::fprintf(stderr, "the pipe's endpoints are gone (was the endpoint "
                                     "directory removed?): stopping\n");
                SetLastError(ERROR_FILE_NOT_FOUND);
                return false;
            }
        }
        for (DWORD i = 0; i < m_instances.size(); ++i) {
            ReadWhatIsThere(i);
        }
        const DWORD now = GetTickCount();
        ArmWake(now, std::max<DWORD>(ExpireAndTimeToNext(now), 1));
        // After arming: a stop or change that fired the timer before is not lost.
        if (StopRequested() || (m_options.keepServing && !m_options.keepServing())) {
            return true;
        }
        handles.clear();
        owners.clear();
        for (DWORD i = 0; i < m_instances.size(); ++i) {
            if (m_instances[i].pending) {
                handles.push_back(m_instances[i].event);
                owners.push_back(i);
            }
        }
        handles.push_back(m_options.wake);
        const DWORD w = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                               FALSE, INFINITE);
        if (w == WAIT_FAILED) {
            std::fprintf(stderr, "pipe wait failed, err=%lu\n",
                         static_cast<unsigned long>(GetLastError()));
            if (++failedWaits == kMaxFailedWaits) {
                return false;
            }
            Sleep(10);
            continue;
        }
        failedWaits = 0;
        if (w == handles.size() - 1) {
            // Fired, by its time or by a stop or change: it stays signalled until set again.
            m_wakeAt.reset();
        }
        // Every instance that is ready gets its turn, not only the lowest.
        for (const DWORD i : owners) {
            if (m_instances[i].pending) {
                Collect(i);
            }
        }
    }
}

} // namespace

bool ServeConnections(const ServeOptions& options, const std::function<void()>& onListening,
                      const std::function<void(Connection&&)>& onConnection) {
    Server server(options, onConnection);
    if (!server.Create()) {
        return false;
    }
    onListening();
    return server.Serve();
}

} // namespace peers
