// Roles only POSIX has: another user, the process's descriptors, the kernel's ids, a peer
// killed by a signal, raw sockets squatting on an endpoint, and the checks of accounts and
// endpoint directories that only the POSIX layer keeps.
#include "tests/win32/peer_roles.h"

#include "platform/win32/win32.h"
#include "tests/support/pipe_dir.h"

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

using testsupport::PipePath;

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
    std::printf("result %lu %lu %lu\n", static_cast<unsigned long>(created),
                static_cast<unsigned long>(createdOther), static_cast<unsigned long>(opened));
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
        std::printf("error %lu\n", static_cast<unsigned long>(error));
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

int RunOsRole(const std::vector<std::string>& args) {
    const std::string& role = args.at(0);
    if (role == "client-die-mid-message") {
        return ClientDieMidMessage(args);
    }
    if (role == "wait") {
        return Wait();
    }
    if (role == "try-dir") {
        return TryDir(args);
    }
    if (role == "owner") {
        return Owner(args);
    }
    if (role == "squat") {
        return Squat(args);
    }
    if (role == "as-user") {
        return AsUser(args);
    }
    if (role == "fds") {
        return Fds();
    }
    if (role == "ids") {
        return Ids();
    }
    return 2;
}

} // namespace peer
