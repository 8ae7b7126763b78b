// The Event Log's share of a service's record events (a write that failed, a flood refused,
// a forged record, a run's failure): a token bucket, so that a flood of records cannot fill
// the machine's Application log, which every other program shares.
#pragma once

#include <cstdint>

namespace peers {

class EventShare {
public:
    // `burst` events at once, then one every `everyMs`.
    EventShare(unsigned burst, std::uint64_t everyMs) : m_burst(burst), m_everyMs(everyMs) {}

    struct Verdict {
        bool log;
        unsigned long heldBack; // when logged: the events held back since the last one logged
    };
    // `nowMs`: a monotonic clock in milliseconds, never going back.
    Verdict Admit(std::uint64_t nowMs);
    // Held back since the last event logged.
    unsigned long HeldBack() const { return m_heldBack; }

private:
    unsigned m_burst;
    std::uint64_t m_everyMs;
    bool m_started = false;
    std::uint64_t m_credit = 0; // milliseconds; an event costs m_everyMs
    std::uint64_t m_lastMs = 0;
    unsigned long m_heldBack = 0;
};

} // namespace peers
