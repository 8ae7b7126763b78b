#include "peers/common/stop_signal.h"
#include "peers/common/stop_event_name.h"

#include <atomic>
#include <string>
#include <thread>

namespace peers {

namespace {

std::atomic<bool> g_stopRequested{false};
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_stopEvent);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void StopOnSignals(HANDLE timer) {
    // Windows has no SIGTERM: a console's Ctrl+C/Ctrl+Break, or the process's named stop
    // event set by whoever started it, asks the peer to stop.
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, StopEventName(GetCurrentProcessId()).c_str());
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::thread([timer] {
        WaitForSingleObject(g_stopEvent, INFINITE);
        g_stopRequested = true;
        const LARGE_INTEGER now{.QuadPart = -1};
        SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE);
    }).detach();
}

bool StopRequested() {
    return g_stopRequested;
}

// Windows has no SIGHUP; a rotated log is reopened by restarting the peer.
bool TakeReopenRequest() {
    return false;
}

} // namespace peers
