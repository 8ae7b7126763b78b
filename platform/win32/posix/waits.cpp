// WaitForSingleObject and WaitForMultipleObjects. A wait also drives the overlapped
// operations that will set the events it waits on, so one thread needs no other.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/sync_objects.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <vector>

using namespace win32_posix;

namespace {

// What INVALID_HANDLE_VALUE names: this process, which cannot end while it waits.
class ThisProcess final : public Waitable {
public:
    int PollFd() const override { return -1; } // poll skips it
    bool TryAcquire() override { return false; }
    bool IsSignalled() const override { return false; }
    void GiveBack() override {}
};

std::shared_ptr<Waitable> WaitableOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        static const auto self = std::make_shared<ThisProcess>();
        return self;
    }
    return LookupHandleAs<Waitable>(handle);
}

// Takes every object's signal or none. Waits for all serialise here, so two of them never
// each hold half of what the other needs.
bool TryAcquireAll(const std::vector<std::shared_ptr<Waitable>>& objects) {
    static std::mutex allAtOnce;
    std::lock_guard lock(allAtOnce);
    if (!std::all_of(objects.begin(), objects.end(),
                     [](const auto& object) { return object->IsSignalled(); })) {
        return false;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]->TryAcquire()) {
            // A single-object waiter took one meanwhile: give back what was taken.
            for (std::size_t j = 0; j < i; ++j) {
                objects[j]->GiveBack();
            }
            return false;
        }
    }
    return true;
}

DWORD Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD milliseconds) {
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
        if (all) {
            if (TryAcquireAll(objects)) {
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins; later objects keep their signal.
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->TryAcquire()) {
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                }
            }
        }
        if (deadline.Expired()) {
            return WAIT_TIMEOUT;
        }
        const PollingOn<Waitable> polling(objects);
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
        auto object = WaitableOf(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    const bool all = bWaitAll != FALSE && nCount > 1;
    if (all) {
        // Waiting for one object twice cannot be done at once: Windows refuses it too.
        auto sorted = objects;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return Wait(objects, all, dwMilliseconds);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
