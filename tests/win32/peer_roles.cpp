#include "tests/win32/peer_roles.h"
#include "tests/support/accept_client.h"

#include "platform/win32/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace peer {

int Failed(const char* what) {
    std::printf("error %s %lu\n", what, static_cast<unsigned long>(GetLastError()));
    std::fflush(stdout);
    return 1;
}

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Blocks until the parent asks the peer to stop (ChildProcess::Signal(SIGTERM)).
void WaitForTerm() {
    testsupport::WaitForStopRequest();
}

void BlockTerm() {
    testsupport::BlockStopRequest();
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

namespace {

using testsupport::PipePath;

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
                messages.push_back("m"); // not "m" + ...: GCC 12 at -O3 sees an overflow
                messages.back() += std::to_string(k);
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
        std::_Exit(0);
    }
    CloseHandle(h);
    std::printf("done\n");
    return 0;
}

// server-read NAME [CLIENTS]: one client (or CLIENTS, one after the other), every message
// printed as "msg <len> <text>", then "end" for each.
int ServerRead(const std::vector<std::string>& args) {
    const std::u16string path = PipePath(args.at(1));
    const int clients = args.size() > 2 ? std::stoi(args[2]) : 1;
    HANDLE h =
        CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Failed("create");
    }
    Ready();
    for (int client = 0; client < clients; ++client) {
        if (client > 0 && !DisconnectNamedPipe(h)) {
            return Failed("disconnect");
        }
        if (!testsupport::AcceptClient(h)) {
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
        std::fflush(stdout);
    }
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
    while (!std::filesystem::exists(args.at(2))) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    HANDLE h = CreateNamedPipeW(
        PipePath(args.at(1)).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("lost %lu\n", static_cast<unsigned long>(GetLastError()));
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

} // namespace

int Run(const std::vector<std::string>& args) {
    const std::string& role = args.at(0);
    int rc = 2;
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
    } else {
        rc = RunOsRole(args);
    }
    std::fflush(stdout);
    return rc;
}

} // namespace peer
