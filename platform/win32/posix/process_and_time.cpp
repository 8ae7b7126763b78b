// Sleep, the tick count, and the ids of the calling thread and process.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/hook_state.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        // Gives up the rest of the time slice and returns at once when nobody else is ready:
        // no timer, whose slack alone would cost some 60 us a call.
        ::sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(dwMilliseconds / 1000),
                  static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

DWORD GetTickCount() {
    if (const auto fake = win32_hooks::FakeTickCount()) {
        return *fake;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                    static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    return static_cast<DWORD>(ms); // wraps every 2^32 ms, as on Windows
}

namespace {

// Every trace asks for both ids, and each ask was a system call. They change only across a
// fork, whose child forgets the copies it inherited.
std::atomic<pid_t> g_processId{0};
thread_local pid_t t_threadId = 0;

void ForgetIds() {
    g_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0;
}

void ForgetIdsOnFork() {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetIds) == 0;
    (void)registered;
}

} // namespace

DWORD GetCurrentThreadId() {
    // The kernel's thread id is unique among the machine's live threads.
    if (t_threadId == 0) {
        ForgetIdsOnFork();
        t_threadId = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    return static_cast<DWORD>(t_threadId);
}

DWORD GetCurrentProcessId() {
    pid_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        ForgetIdsOnFork();
        pid = ::getpid();
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(pid);
}
