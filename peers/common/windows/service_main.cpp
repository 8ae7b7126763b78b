// The peer under the service control manager: the dispatcher on the main thread, the peer's
// own main on the service thread, states reported as the peer gets there (service_notify's
// calls), and STOP, SHUTDOWN and PRESHUTDOWN turned into the same stop request as Ctrl+C.
#include "peers/common/service_main.h"
#include "peers/common/stop_event_name.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace peers {

// Called by service_notify.cpp when the peer reaches a state; nothing outside a service.
void ReportServiceState(DWORD state);

namespace {

// Start: the command handler waits up to 10 s for its first list. Stop: answers under way
// get up to 20 s, a lookup 2 s more. The checkpoint moves every second meanwhile.
constexpr DWORD kStartHintMs = 15000;
constexpr DWORD kStopHintMs = 25000;
constexpr DWORD kTickMs = 1000;

const wchar_t* g_name = nullptr;
ServeFunction g_serve = nullptr;
std::vector<char*> g_arguments; // without --service
bool g_service = false;
int g_exitCode = 0;
HANDLE g_stopEvent = nullptr;

std::mutex g_lock;
std::condition_variable g_changed;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
bool g_tickerEnd = false;

// Under g_lock.
void Publish() {
    if (g_handle != nullptr) {
        SetServiceStatus(g_handle, &g_status);
    }
}

void SetState(DWORD state, int exitCode = 0) {
    const std::lock_guard<std::mutex> guard(g_lock);
    const DWORD now = g_status.dwCurrentState;
    // Forward only: a late "ready" never undoes a stop, nothing follows STOPPED.
    if (now == SERVICE_STOPPED || now == state ||
        (now == SERVICE_STOP_PENDING && state != SERVICE_STOPPED)) {
        return;
    }
    g_status.dwCurrentState = state;
    g_status.dwCheckPoint = 0;
    g_status.dwWaitHint = 0;
    g_status.dwControlsAccepted = 0;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        g_status.dwCheckPoint = 1;
        g_status.dwWaitHint = state == SERVICE_START_PENDING ? kStartHintMs : kStopHintMs;
    } else if (state == SERVICE_RUNNING) {
        g_status.dwControlsAccepted =
            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
    } else if (state == SERVICE_STOPPED) {
        // A peer's own exit status (2 usage, 3 records lost, ...) is service-specific.
        g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        g_status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    }
    Publish();
    g_changed.notify_all();
}

// While starting or stopping the checkpoint moves, so the manager sees the peer at work.
void Tick() {
    std::unique_lock<std::mutex> guard(g_lock);
    while (!g_tickerEnd) {
        g_changed.wait_for(guard, std::chrono::milliseconds(kTickMs));
        const DWORD state = g_status.dwCurrentState;
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
            ++g_status.dwCheckPoint;
            Publish();
        }
    }
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
        SetState(SERVICE_STOP_PENDING);
        SetEvent(g_stopEvent); // what Ctrl+C does: the peer's drain follows
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name, OnControl, nullptr);
    if (g_handle == nullptr) {
        g_exitCode = 1;
        return;
    }
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    // The peer's stop event, made before the peer opens it under the same name.
    g_stopEvent =
        CreateEventW(nullptr, TRUE, FALSE, StopEventName(GetCurrentProcessId()).c_str());
    SetState(SERVICE_START_PENDING);
    std::thread ticker(Tick);
    g_exitCode = g_serve(static_cast<int>(g_arguments.size()) - 1, g_arguments.data());
    {
        const std::lock_guard<std::mutex> guard(g_lock);
        g_tickerEnd = true;
        g_changed.notify_all();
    }
    ticker.join();
    std::fflush(stdout);
    std::fflush(stderr);
    // STOPPED last: the manager may end the process as soon as it hears it.
    SetState(SERVICE_STOPPED, g_exitCode);
}

} // namespace

int RunAsServiceOrConsole(const wchar_t* name, int argc, char** argv, ServeFunction serve) {
    if (argc < 2 || std::strcmp(argv[1], "--service") != 0) {
        return serve(argc, argv);
    }
    g_name = name;
    g_serve = serve;
    g_arguments.assign(argv, argv + argc);
    g_arguments.erase(g_arguments.begin() + 1);
    g_arguments.push_back(nullptr);
    g_service = true;
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(name), ServiceMain},
                                          {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        g_service = false;
        std::fprintf(stderr, "--service: %s (err=%lu)\n",
                     error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                         ? "not started by the service control manager; run without it"
                         : "cannot reach the service control manager",
                     static_cast<unsigned long>(error));
        return 2;
    }
    return g_exitCode;
}

bool RunningAsService() {
    return g_service;
}

const wchar_t* ServiceName() {
    return g_service ? g_name : nullptr;
}

void ExitNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_service) {
        SetState(SERVICE_STOPPED, code);
    }
    std::_Exit(code);
}

void ReportServiceState(DWORD state) {
    if (g_service) {
        SetState(state);
    }
}

} // namespace peers
