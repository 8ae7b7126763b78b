#include "platform/win32/posix/sync_objects.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace win32_posix {
namespace {

bool Readable(int fd) {
    return PollOne(fd, POLLIN, Deadline::After(0));
}

bool Drain(int fd) {
    std::uint64_t value = 0;
    return ReadRetry(fd, &value, sizeof value) == static_cast<long>(sizeof value);
}

} // namespace

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return nullptr;
    }
    std::shared_ptr<Event> event(new Event(std::move(fd), manualReset));
    if (initialState) {
        event->Set();
    }
    return event;
}

bool Event::TryAcquire() {
    std::lock_guard lock(m_stateMutex);
    if (!m_signalled) {
        return false;
    }
    if (!m_manualReset) {
        // Auto reset: the one waiter that gets here takes the signal.
        m_signalled = false;
        QuietFdLocked();
    }
    return true;
}

bool Event::IsSignalled() const {
    std::lock_guard lock(m_stateMutex);
    return m_signalled;
}

void Event::GiveBack() {
    if (!m_manualReset) {
        Set();
    }
}

void Event::SignalFdLocked() {
    if (!m_fdSignalled) {
        const std::uint64_t one = 1;
        WriteRetry(m_fd.get(), &one, sizeof one); // wakes every poll on the descriptor
        m_fdSignalled = true;
    }
}

void Event::QuietFdLocked() {
    if (m_fdSignalled) {
        Drain(m_fd.get());
        m_fdSignalled = false;
    }
}

void Event::Set() {
    std::lock_guard lock(m_stateMutex);
    if (!m_signalled) {
        m_signalled = true;
        if (m_pollers > 0) {
            SignalFdLocked();
        }
    }
}

void Event::Reset() {
    std::lock_guard lock(m_stateMutex);
    m_signalled = false;
    QuietFdLocked();
}

// A poller registers before it polls: a Set after this writes the descriptor, and one
// before it is written now.
void Event::BeginPoll() {
    std::lock_guard lock(m_stateMutex);
    ++m_pollers;
    if (m_signalled) {
        SignalFdLocked();
    }
}

void Event::EndPoll() {
    std::lock_guard lock(m_stateMutex);
    --m_pollers;
}

void Event::Attach(const std::shared_ptr<PendingIo>& io) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pending, [](const std::weak_ptr<PendingIo>& w) { return w.expired(); });
    m_pending.push_back(io);
}

void Event::Detach(const PendingIo* io) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pending, [io](const std::weak_ptr<PendingIo>& w) {
        const auto p = w.lock();
        return !p || p.get() == io;
    });
}

std::vector<std::shared_ptr<PendingIo>> Event::PendingOperations() {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<PendingIo>> live;
    for (const auto& w : m_pending) {
        if (auto p = w.lock()) {
            live.push_back(std::move(p));
        }
    }
    return live;
}

std::shared_ptr<Timer> Timer::Create(bool manualReset) {
    UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fd) {
        return nullptr;
    }
    return std::shared_ptr<Timer>(new Timer(std::move(fd), manualReset));
}

namespace {

long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

bool Timer::ArmLocked(long long at, long periodMs) const {
    itimerspec setting{};
    setting.it_value.tv_sec = static_cast<time_t>(at / 1000000000LL);
    setting.it_value.tv_nsec = static_cast<long>(at % 1000000000LL);
    setting.it_interval.tv_sec = static_cast<time_t>(periodMs / 1000);
    setting.it_interval.tv_nsec = (periodMs % 1000) * 1000000L;
    m_wantAt = at;
    m_armedAt = at;
    m_periodMs = periodMs;
    // Re-arming clears the expiration count: the timer is non-signalled until it fires.
    return ::timerfd_settime(m_fd.get(), TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

// After the descriptor expired: true when that is the timer's signal, otherwise it is armed
// again for the time wanted.
bool Timer::ExpiryCountsLocked() const {
    if (m_periodMs != 0 || (m_wantAt != 0 && m_wantAt <= MonotonicNs())) {
        return true;
    }
    if (m_wantAt != 0) {
        ArmLocked(m_wantAt, 0);
    }
    return false;
}

// A descriptor armed for a time still to come cannot have expired: callers look at a timer
// after every message they read, and that look then costs no system call.
bool Timer::MayHaveExpired() const {
    std::lock_guard lock(m_mutex);
    return m_armedAt != 0 && (m_periodMs != 0 || MonotonicNs() >= m_armedAt);
}

bool Timer::Fired() const {
    if (!MayHaveExpired() || !Readable(m_fd.get())) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    return ExpiryCountsLocked();
}

bool Timer::TryAcquire() {
    if (m_manualReset) {
        // The expiration count stays unread, so the timer stays signalled until set again.
        return m_held.load() || Fired();
    }
    if (m_held.exchange(false)) {
        return true;
    }
    if (!MayHaveExpired() || !Drain(m_fd.get())) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (!ExpiryCountsLocked()) {
        return false;
    }
    if (m_periodMs == 0) {
        m_armedAt = 0; // a single expiry, taken: the descriptor holds nothing more
    }
    return true;
}

bool Timer::IsSignalled() const {
    return m_held.load() || Fired();
}

void Timer::GiveBack() {
    if (!m_manualReset) {
        m_held = true;
    }
}

bool Timer::Set(long long dueNs, long periodMs) {
    const long long now = MonotonicNs();
    // A zero it_value would disarm the timer: a due time of now fires after 1 ns.
    const long long due = std::max(dueNs, 1LL);
    const long long at = due > std::numeric_limits<long long>::max() - now
                             ? std::numeric_limits<long long>::max()
                             : now + due;
    std::lock_guard lock(m_mutex);
    m_held = false;
    // Armed for a time still to come and no later than this one: the descriptor has not
    // expired, so the timer is non-signalled, and its expiry is put off to `at` then.
    if (periodMs == 0 && m_periodMs == 0 && m_armedAt != 0 && now < m_armedAt &&
        m_armedAt <= at) {
        m_wantAt = at;
        return true;
    }
    return ArmLocked(at, periodMs);
}

bool Timer::Cancel() {
    if (Fired()) {
        m_held = true;
    }
    std::lock_guard lock(m_mutex);
    m_wantAt = 0;
    m_armedAt = 0;
    m_periodMs = 0;
    const itimerspec off{};
    return ::timerfd_settime(m_fd.get(), 0, &off, nullptr) == 0;
}

} // namespace win32_posix
