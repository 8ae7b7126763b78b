#include "tests/win32/peer_roles.h"

#include "platform/win32/win32.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace peer {
namespace {

std::u16string PipePath(const std::string& name) {
    std::u16string path = u"\\\\.\\pipe\\";
    for (const char c : name) {
        path.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return path;
}

int Failed(const char* what) {
    std::printf("error %s %u\n", what, GetLastError());
    std::fflush(stdout);
    return 1;
}

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Blocks until the parent asks the peer to stop with SIGTERM.
void WaitForTerm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
}

void BlockTerm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// "-": an empty message; "big:N": N patterned bytes; anything else: the text itself.
std::string Message(const std::string& what) {
    if (what == "-") {
        return {};
    }
    if (what.rfind("big:", 0) == 0) {
        const std::size_t n = std::stoul(what.substr(4));
        std::string data(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = static_cast<char>((i * 7) % 251);
        }
        return data;
    }
    return what;
}

HANDLE OpenWithRetry(const std::u16string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) {
            return h;
        }
        WaitNamedPipeW(path.c_str(), 100);
    }
    return INVALID_HANDLE_VALUE;
}

// client-write NAME [--count N] [--no-close] MSG...
int ClientWrite(const std::vector<std::string>& args) {
    const std::u16string path = PipePath(args.at(1));
    bool close = true;
    std::vector<std::string> messages;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--no-close") {
            close = false;
        } else if (args[i] == "--count") {
            const int n = std::stoi(args.at(++i));
            for (int k = 0; k < n; ++k) {
                messages.push_back("m" + std::to_string(k));
            }
        } else {
            messages.push_back(Message(args[i]));
        }
    }
    HANDLE h = OpenWithRetry(path);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    for (const std::string& m : messages) {
        DWORD written = 0;
        if (!WriteFile(h, m.data(), static_cast<DWORD>(m.size()), &written, nullptr) ||
            written != m.size()) {
            return Failed("write");
        }
    }
    if (!close) {
        // Leave at once: the kernel closes the connection, nothing else flushes.
        std::fflush(stdout);
        _exit(0);
    }
    CloseHandle(h);
    std::printf("done\n");
    return 0;
}

// client-die-mid-message NAME BYTES: writes "first", then starts a message of BYTES bytes
// (more than the socket buffers take) and is killed while it is on the way.
int ClientDieMidMessage(const std::vector<std::string>& args) {
    HANDLE h = CreateFileW(PipePath(args.at(1)).c_str(), GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED first{};
    first.hEvent = event;
    DWORD n = 0;
    if (!WriteFile(h, "first", 5, &n, &first)) {
        return Failed("write");
    }
    const std::string big = Message("big:" + args.at(2));
    OVERLAPPED ov{};
    ov.hEvent = event;
    if (WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &ov) ||
        GetLastError() != ERROR_IO_PENDING) {
        return Failed("not pending");
    }
    WaitForSingleObject(event, 200); // some of it moves on
    raise(SIGKILL);
    return 1;
}

// server-read NAME: one client, every message printed as "msg <len> <text>", then "end".
int ServerRead(const std::vector<std::string>& args) {
    const std::u16string path = PipePath(args.at(1));
    HANDLE h =
        CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("create");
    }
    Ready();
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        return Failed("connect");
    }
    std::string message;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        const BOOL ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
        if (!ok && GetLastError() == ERROR_BROKEN_PIPE) {
            break;
        }
        if (!ok && GetLastError() != ERROR_MORE_DATA) {
            return Failed("read");
        }
        message.append(buffer, n);
        if (ok) {
            std::printf("msg %zu %s\n", message.size(), message.c_str());
            message.clear();
        }
    }
    std::printf("end\n");
    CloseHandle(h);
    return 0;
}

// server-hold NAME MAX [first] [open]: holds one instance until SIGTERM.
int ServerHold(const std::vector<std::string>& args) {
    BlockTerm();
    const std::u16string path = PipePath(args.at(1));
    const DWORD max = static_cast<DWORD>(std::stoul(args.at(2)));
    DWORD openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    SECURITY_ATTRIBUTES* psa = nullptr;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "first") {
            openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        } else if (args[i] == "open") {
            InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
            psa = &sa;
        }
    }
    HANDLE h = CreateNamedPipeW(path.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                max, 1024, 1024, 0, psa);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("create");
    }
    Ready();
    WaitForTerm();
    CloseHandle(h);
    return 0;
}

// first-at NAME GOFILE: once GOFILE exists, creates NAME as its first instance and prints
// "won" or "lost <error>"; a winner holds the instance until SIGTERM.
int FirstAt(const std::vector<std::string>& args) {
    BlockTerm();
    Ready();
    std::fflush(stdout);
    while (::access(args.at(2).c_str(), F_OK) != 0) {
        ::usleep(50);
    }
    HANDLE h = CreateNamedPipeW(
        PipePath(args.at(1)).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("lost %u\n", GetLastError());
        return 0;
    }
    std::printf("won\n");
    std::fflush(stdout);
    WaitForTerm();
    CloseHandle(h);
    return 0;
}

// client-hold NAME: keeps one connection open until SIGTERM.
int ClientHold(const std::vector<std::string>& args) {
    BlockTerm();
    HANDLE h = CreateFileW(PipePath(args.at(1)).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("open");
    }
    Ready();
    WaitForTerm();
    CloseHandle(h);
    return 0;
}

// wait: does nothing until SIGTERM; a process whose account tests can look up.
int Wait() {
    BlockTerm();
    Ready();
    WaitForTerm();
    return 0;
}

// try-dir NAME: a server, a second name's server and a client, each as the first thing
// this process does; prints "result <error> <error> <error>" (0: it worked).
int TryDir(const std::vector<std::string>& args) {
    const std::u16string path = PipePath(args.at(1));
    const std::u16string other = PipePath(args.at(1) + "-2");
    const auto create = [](const std::u16string& name, HANDLE& h) {
        h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
        return h != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
    };
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE second = INVALID_HANDLE_VALUE;
    const DWORD created = create(path, server);
    const DWORD createdOther = create(other, second);
    HANDLE client =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD opened = client != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
    std::printf("result %u %u %u\n", created, createdOther, opened);
    for (HANDLE h : {client, second, server}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    return 0;
}

// owner NAME: the owner of pipe NAME ("-": of the namespace) as "owner <SID bytes in hex>",
// or "error <code>".
int Owner(const std::vector<std::string>& args) {
    const std::u16string object = args.at(1) == "-" ? PipePath("") : PipePath(args.at(1));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error = GetNamedSecurityInfoW(object.c_str(), SE_KERNEL_OBJECT,
                                              OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                              nullptr, nullptr, &sd);
    if (error != ERROR_SUCCESS) {
        std::printf("error %u\n", error);
        return 0;
    }
    std::printf("owner ");
    const auto* bytes = static_cast<const BYTE*>(owner);
    for (DWORD i = 0; i < GetLengthSid(owner); ++i) {
        std::printf("%02x", bytes[i]);
    }
    std::printf("\n");
    LocalFree(sd);
    return 0;
}

// squat PATH: a socket of this process's account listening at PATH until SIGTERM; then
// prints "accepted <how many connected>".
int Squat(const std::vector<std::string>& args) {
    BlockTerm();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", args.at(1).c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        std::printf("error squat\n");
        return 1;
    }
    Ready();
    WaitForTerm();
    int accepted = 0;
    while (::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) >= 0) {
        ++accepted;
    }
    std::printf("accepted %d\n", accepted);
    return 0;
}

// as-user UID GID ROLE...: drops to another user, then plays ROLE.
int AsUser(const std::vector<std::string>& args) {
    const auto uid = static_cast<uid_t>(std::stoul(args.at(1)));
    const auto gid = static_cast<gid_t>(std::stoul(args.at(2)));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::printf("error setuid\n");
        return 1;
    }
    return Run(std::vector<std::string>(args.begin() + 3, args.end()));
}

// fds: how many sockets, event, timer and endpoint-file descriptors this process holds
// (whatever else the test runner passes down is not the layer's).
int Fds() {
    int count = 0;
    const char* dir = std::getenv("KESTRANE_PIPE_DIR");
    DIR* d = opendir("/proc/self/fd");
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) {
            continue;
        }
        char link[512] = {};
        readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), link, sizeof link - 1);
        const std::string target = link;
        if (target.rfind("socket:", 0) == 0 || target.rfind("anon_inode:", 0) == 0 ||
            (dir != nullptr && target.rfind(dir, 0) == 0)) {
            std::fprintf(stderr, "inherited %s %s\n", e->d_name, link);
            ++count;
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    std::printf("fds %d\n", count);
    return 0;
}

// ids: this process's and thread's ids as the layer reports them.
int Ids() {
    std::printf("ids %u %u %d\n", GetCurrentProcessId(), GetCurrentThreadId(),
                static_cast<int>(getpid()));
    return 0;
}

} // namespace

int Run(const std::vector<std::string>& args) {
    const std::string& role = args.at(0);
    int rc = 2;
    if (role == "client-die-mid-message") {
        return ClientDieMidMessage(args);
    }
    if (role == "client-write") {
        rc = ClientWrite(args);
    } else if (role == "server-read") {
        rc = ServerRead(args);
    } else if (role == "server-hold") {
        rc = ServerHold(args);
    } else if (role == "first-at") {
        rc = FirstAt(args);
    } else if (role == "client-hold") {
        rc = ClientHold(args);
    } else if (role == "wait") {
        rc = Wait();
    } else if (role == "try-dir") {
        rc = TryDir(args);
    } else if (role == "owner") {
        rc = Owner(args);
    } else if (role == "squat") {
        rc = Squat(args);
    } else if (role == "as-user") {
        rc = AsUser(args);
    } else if (role == "fds") {
        rc = Fds();
    } else if (role == "ids") {
        rc = Ids();
    }
    std::fflush(stdout);
    return rc;
}

} // namespace peer
