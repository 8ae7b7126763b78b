// WaitForSingleObject and WaitForMultipleObjects. A wait also drives the overlapped
// operations that will set the events it waits on, so one thread needs no other.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/sync_objects.h"

#include <cerrno>
#include <poll.h>
#include <vector>

using namespace win32_posix;

namespace {

DWORD WaitAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds) {
    const Deadline deadline = Deadline::After(milliseconds);
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<PendingIo>> pending;
    for (;;) {
        pending.clear();
        for (const auto& object : objects) {
            if (auto* event = dynamic_cast<Event*>(object.get())) {
                for (auto& io : event->PendingOperations()) {
                    pending.push_back(std::move(io));
                }
            }
        }
        for (const auto& io : pending) {
            io->Progress();
        }
        // The lowest signalled index wins; later objects keep their signal.
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->TryAcquire()) {
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        }
        if (deadline.Expired()) {
            return WAIT_TIMEOUT;
        }
        fds.clear();
        for (const auto& object : objects) {
            fds.push_back({object->PollFd(), POLLIN, 0});
        }
        for (const auto& io : pending) {
            int fd = -1;
            short events = 0;
            io->PollSpec(fd, events);
            if (fd >= 0) {
                fds.push_back({fd, events, 0});
            }
        }
        if (PollRetry(fds.data(), fds.size(), deadline) < 0) {
            SetLastError(ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
    }
}

} // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = LookupHandleAs<Waitable>(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    if (bWaitAll != FALSE && nCount > 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    return WaitAny(objects, dwMilliseconds);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
