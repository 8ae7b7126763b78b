#include "peers/common/stop_signal.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace peers {

HANDLE StopEventOnSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A signal handler may not take the layer's locks; a thread that waits for it may.
    std::thread([set, stop] {
        int signal = 0;
        sigwait(&set, &signal);
        SetEvent(stop);
    }).detach();
    return stop;
}

} // namespace peers
