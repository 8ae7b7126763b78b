// Child processes on Windows: CreateProcess with inherited anonymous pipes. Anonymous pipes
// cannot be waited on, so output is gathered by peeking at the pipes until a deadline.
#include "tests/support/child_process.h"

#include "peers/common/stop_event_name.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed, error " +
                                 std::to_string(GetLastError()));
    }
}

// One argument as the C runtime's parser reads it back.
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + '"';
}

// The parent's environment with `extra` added or replacing (a bare name removes), as
// CreateProcess takes it.
std::string EnvironmentBlock(const std::vector<std::string>& extra) {
    std::string block;
    for (char** e = _environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || _stricmp(x.substr(0, x.find('=')).c_str(), name.c_str()) == 0;
        }
        if (!replaced) {
            block += entry + '\0';
        }
    }
    for (const std::string& x : extra) {
        if (x.find('=') != std::string::npos) {
            block += x + '\0';
        }
    }
    return block + '\0';
}

HANDLE Handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A test binary run as a peer writes its lines as on POSIX, "\n" alone: its parent reads
// them byte for byte.
const bool g_binaryStreams = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

} // namespace

std::string SelfPath() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    Check(n > 0 && n < sizeof path, "GetModuleFileNameA");
    return std::string(path, n);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv,
                           std::string stdinData) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    // The output is read only while the test waits on this child: a service writes its
    // reports meanwhile, and the default few kilobytes would stop it in mid-test, as a
    // journal that keeps up never does.
    constexpr DWORD kOutputRoom = 1 << 20;
    Check(CreatePipe(&inRead, &inWrite, &inherit, 0) &&
              CreatePipe(&outRead, &outWrite, &inherit, kOutputRoom) &&
              CreatePipe(&errRead, &errWrite, &inherit, kOutputRoom),
          "CreatePipe");
    // Only the child's ends are inherited.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    std::string commandLine;
    for (const std::string& arg : argv) {
        commandLine += (commandLine.empty() ? "" : " ") + Quoted(arg);
    }
    std::string env = EnvironmentBlock(extraEnv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessA(argv.at(0).c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, 0, env.data(), nullptr, &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    outFd_ = _open_osfhandle(reinterpret_cast<intptr_t>(outRead), 0);
    errFd_ = _open_osfhandle(reinterpret_cast<intptr_t>(errRead), 0);
    if (!started) {
        CloseHandle(inWrite);
        SetLastError(error);
        Check(false, "CreateProcessA");
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
    // A child that stops reading must not block the test: the input goes from a thread.
    std::thread([inWrite, data = std::move(stdinData)] {
        DWORD written = 0;
        std::size_t done = 0;
        while (done < data.size() &&
               WriteFile(inWrite, data.data() + done, static_cast<DWORD>(data.size() - done),
                         &written, nullptr)) {
            done += written;
        }
        CloseHandle(inWrite);
    }).detach();
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        Kill();
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            _close(fd);
        }
    }
    if (process_ != nullptr) {
        CloseHandle(process_);
    }
}

bool ChildProcess::Pump(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int* fds[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (;;) {
        bool open = false;
        bool got = false;
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0) {
                continue;
            }
            DWORD available = 0;
            if (!PeekNamedPipe(Handle(*fds[i]), nullptr, 0, nullptr, &available, nullptr)) {
                _close(*fds[i]); // the child's end is closed
                *fds[i] = -1;
                continue;
            }
            open = true;
            if (available > 0) {
                char buf[65536];
                DWORD n = 0;
                if (ReadFile(Handle(*fds[i]), buf, std::min<DWORD>(available, sizeof buf), &n,
                             nullptr)) {
                    sinks[i]->append(buf, n);
                    got = true;
                }
            }
        }
        if (!open || got || Clock::now() >= deadline) {
            return open;
        }
        Sleep(1);
    }
}

bool ChildProcess::Reaped() {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    return true;
}

void ChildProcess::Linger() {
    WaitForSingleObject(process_, 2);
}

void ChildProcess::Signal(int signalNumber) {
    if (status_ || process_ == nullptr) {
        return;
    }
    if (signalNumber != SIGTERM && signalNumber != SIGINT) {
        Kill();
        return;
    }
    // No signals on Windows: the child waits on its stop event.
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                             peers::StopEventName(static_cast<unsigned long>(pid_)).c_str());
    if (stop != nullptr) {
        SetEvent(stop);
        CloseHandle(stop);
    }
}

void ChildProcess::Kill() {
    if (status_ || process_ == nullptr) {
        return;
    }
    constexpr int kKilled = 128 + 9; // as a POSIX SIGKILL reads
    TerminateProcess(process_, kKilled);
    WaitForSingleObject(process_, INFINITE);
    status_ = kKilled;
}

namespace {
HANDLE g_stopEvent = nullptr;
}

void BlockStopRequest() {
    if (g_stopEvent == nullptr) {
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE,
                                   peers::StopEventName(GetCurrentProcessId()).c_str());
    }
}

DefaultBrokenPipeSignal::DefaultBrokenPipeSignal() = default;
DefaultBrokenPipeSignal::~DefaultBrokenPipeSignal() = default;

void WaitForStopRequest() {
    BlockStopRequest();
    WaitForSingleObject(g_stopEvent, INFINITE);
}

} // namespace testsupport
