// Waitable kernel objects: events over eventfd and waitable timers over timerfd.
#pragma once

#include "platform/win32/posix/fd.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/pending_io.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace win32_posix {

// An object a wait can block on.
class Waitable : public KernelObject {
public:
    // The descriptor that becomes readable when the object may be signalled.
    virtual int PollFd() const = 0;
    // True when signalled; consumes the signal of an auto-reset object.
    virtual bool TryAcquire() = 0;
    // Whether TryAcquire would succeed now, without consuming anything.
    virtual bool IsSignalled() const = 0;
    // Hands back a signal TryAcquire took, when a wait for all objects cannot take the rest.
    virtual void GiveBack() = 0;
    // Around every poll of PollFd(): an object may keep its descriptor quiet while nobody
    // polls it, so that setting and resetting it costs no system call.
    virtual void BeginPoll() {}
    virtual void EndPoll() {}
};

// Polls the descriptors of `objects` within one scope: BeginPoll now, EndPoll on the way out.
template <typename Object>
class PollingOn {
public:
    explicit PollingOn(const std::vector<std::shared_ptr<Object>>& objects) : m_objects(objects) {
        for (const auto& object : m_objects) {
            object->BeginPoll();
        }
    }
    ~PollingOn() {
        for (const auto& object : m_objects) {
            object->EndPoll();
        }
    }
    PollingOn(const PollingOn&) = delete;
    PollingOn& operator=(const PollingOn&) = delete;

private:
    const std::vector<std::shared_ptr<Object>>& m_objects;
};

class Event final : public Waitable {
public:
    // Null (errno set) when no descriptor is left.
    static std::shared_ptr<Event> Create(bool manualReset, bool initialState);

    int PollFd() const override { return m_fd.get(); }
    bool TryAcquire() override;
    bool IsSignalled() const override;
    void GiveBack() override;
    void Set();
    void Reset();
    void BeginPoll() override;
    void EndPoll() override;

    // Operations that set this event on completion; a wait on the event drives them.
    void Attach(const std::shared_ptr<PendingIo>& io);
    void Detach(const PendingIo* io);
    std::vector<std::shared_ptr<PendingIo>> PendingOperations();

private:
    Event(UniqueFd fd, bool manualReset) : m_fd(std::move(fd)), m_manualReset(manualReset) {}

    UniqueFd m_fd; // readable while signalled and polled, for polls
    bool m_manualReset;
    // The state itself, kept here so that testing and changing it costs no system call.
    // The descriptor follows it under the same lock, but only while someone polls it: most
    // overlapped operations complete and are collected without any poll.
    mutable std::mutex m_stateMutex;
    bool m_signalled = false;
    bool m_fdSignalled = false;
    int m_pollers = 0;
    void SignalFdLocked();
    void QuietFdLocked();
    std::mutex m_mutex;
    std::vector<std::weak_ptr<PendingIo>> m_pending;
};

class Timer final : public Waitable {
public:
    static std::shared_ptr<Timer> Create(bool manualReset);

    int PollFd() const override { return m_fd.get(); }
    bool TryAcquire() override;
    bool IsSignalled() const override;
    void GiveBack() override;
    // Arms the timer `dueNs` nanoseconds from now (0: at once), then every `periodMs`.
    bool Set(long long dueNs, long periodMs);
    bool Cancel();

private:
    Timer(UniqueFd fd, bool manualReset) : m_fd(std::move(fd)), m_manualReset(manualReset) {}
    // Whether the descriptor's expiry is a signal: not when it came at an armed time that a
    // later Set has since moved on, which arms the descriptor for that time instead.
    bool Fired() const;
    bool MayHaveExpired() const;
    bool ExpiryCountsLocked() const;
    bool ArmLocked(long long at, long periodMs) const;

    UniqueFd m_fd;
    bool m_manualReset;
    // A cancel stops the timer but keeps its signalled state; this holds that state.
    std::atomic<bool> m_held{false};
    // Callers set the same timer again and again, a little later each time (a time limit
    // for every wait): a later time is only noted, and the descriptor keeps the earlier one
    // until it fires, so that most Sets cost no system call.
    mutable std::mutex m_mutex;
    mutable long long m_wantAt = 0;  // when it is to fire, monotonic nanoseconds; 0: not set
    mutable long long m_armedAt = 0; // what the descriptor holds; 0: nothing
    mutable long m_periodMs = 0;
};

} // namespace win32_posix
