#include "peers/common/stop_signal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <pthread.h>
#include <thread>

namespace peers {

namespace {
std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_reopenRequested{false};
}

void StopOnSignals(HANDLE timer) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A signal handler may not take the layer's locks; a thread that waits for it may.
    try {
        std::thread([set, timer] {
            for (int signal = 0; sigwait(&set, &signal) != 0 || signal == SIGHUP; signal = 0) {
                if (signal == SIGHUP) {
                    g_reopenRequested = true;
                }
            }
            g_stopRequested = true;
            const LARGE_INTEGER now{.QuadPart = -1};
            SetWaitableTimer(timer, &now, 0, nullptr, nullptr, FALSE);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had (a process limit): a handler marks the stop, and the serving
        // loop, which never sleeps long, notices it.
        std::fprintf(stderr, "cannot start the signal watcher (%s); stops are polled\n", e.what());
        struct sigaction action{};
        action.sa_handler = [](int) { g_stopRequested = true; };
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        action.sa_handler = [](int) { g_reopenRequested = true; };
        sigaction(SIGHUP, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

bool StopRequested() {
    return g_stopRequested;
}

bool TakeReopenRequest() {
    return g_reopenRequested.exchange(false);
}

} // namespace peers
