#include "peers/common/stop_signal.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace peers {

namespace {
std::atomic<bool> g_stopRequested{false};
}

void StopOnSignals(HANDLE timer) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A signal handler may not take the layer's locks; a thread that waits for it may.
    std::thread([set, timer] {
        int signal = 0;
        sigwait(&set, &signal);
        g_stopRequested = true;
        const LARGE_INTEGER now{.QuadPart = -1};
        SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE);
    }).detach();
}

bool StopRequested() {
    return g_stopRequested;
}

} // namespace peers
