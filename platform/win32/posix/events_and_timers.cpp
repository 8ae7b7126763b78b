// CreateEventW, SetEvent, ResetEvent and the waitable-timer calls.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/object_names.h"
#include "platform/win32/posix/sync_objects.h"

#include <chrono>
#include <limits>

using namespace win32_posix;

namespace {

// Hands out a handle for a new or named object; sets the last error as Windows does
// (ERROR_ALREADY_EXISTS for an existing name, ERROR_SUCCESS otherwise).
template <class T, class Make>
HANDLE CreateObject(LPCWSTR name, Make make) {
    std::shared_ptr<KernelObject> object;
    DWORD error = ERROR_SUCCESS;
    if (name != nullptr && *name != u'\0') {
        NamedResult r = OpenOrCreateNamed(
            name, [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; },
            [&]() -> std::shared_ptr<KernelObject> { return make(); });
        if (!r.object) {
            SetLastError(r.error);
            return nullptr;
        }
        object = std::move(r.object);
        error = r.error;
    } else {
        object = make();
        if (!object) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
    }
    HANDLE h = InsertHandle(std::move(object));
    SetLastError(h != nullptr ? error : ERROR_NO_SYSTEM_RESOURCES);
    return h;
}

// Due time of SetWaitableTimer in nanoseconds from now: negative values are relative
// 100-ns units, positive ones an absolute time in 100-ns units since 1601 (UTC).
long long DueInNanoseconds(LONGLONG due) {
    constexpr long long kMax = std::numeric_limits<long long>::max() / 100;
    if (due <= 0) {
        const long long units = due == std::numeric_limits<LONGLONG>::min() ? kMax : -due;
        return units >= kMax ? kMax * 100 : units * 100;
    }
    constexpr long long kUnixEpochIn1601Units = 116444736000000000LL;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long nowUnits =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 +
        kUnixEpochIn1601Units;
    const long long left = due - nowUnits;
    if (left <= 0) {
        return 0;
    }
    return left >= kMax ? kMax * 100 : left * 100;
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return CreateObject<Event>(
        lpName, [&] { return Event::Create(bManualReset != FALSE, bInitialState != FALSE); });
}

BOOL SetEvent(HANDLE hEvent) {
    const auto event = LookupHandleAs<Event>(hEvent);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    const auto event = LookupHandleAs<Event>(hEvent);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Reset();
    return TRUE;
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR lpTimerName) {
    return CreateObject<Timer>(lpTimerName, [&] { return Timer::Create(bManualReset != FALSE); });
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL) {
    const auto timer = LookupHandleAs<Timer>(hTimer);
    if (!timer) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpDueTime == nullptr) {
        return Fail(ERROR_NOACCESS); // as Windows' check of the caller's memory says
    }
    if (lPeriod < 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (pfnCompletionRoutine != nullptr) {
        // Completion routines run as APCs in alertable waits, which this layer lacks.
        return Fail(ERROR_NOT_SUPPORTED);
    }
    if (!timer->Set(DueInNanoseconds(lpDueTime->QuadPart), lPeriod)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
    const auto timer = LookupHandleAs<Timer>(hTimer);
    if (!timer) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return timer->Cancel() ? TRUE : Fail(ERROR_INVALID_PARAMETER);
}
