#include "peers/common/event_share.h"

#include <algorithm>

#include "peers/common/service_events.h"

namespace peers {

EventShare::Verdict EventShare::Admit(std::uint64_t nowMs) {
    // Credit in milliseconds, so that frequent calls lose no fraction of an event.
    const std::uint64_t full = std::uint64_t{m_burst} * m_everyMs;
    if (!m_started) {
        m_started = true;
        m_credit = full;
        m_lastMs = nowMs;
    }
    if (nowMs > m_lastMs) {
        m_credit = std::min(full, m_credit + (nowMs - m_lastMs));
        m_lastMs = nowMs;
    }
    if (m_credit < m_everyMs || m_burst == 0) {
        ++m_heldBack;
        return {false, 0};
    }
    m_credit -= m_everyMs;
    const unsigned long heldBack = m_heldBack;
    m_heldBack = 0;
    return {true, heldBack};
}

bool IsRecordEvent(ServiceEvent event) {
    switch (event) {
    case ServiceEvent::RecordNotStored:
    case ServiceEvent::RecordsRefused:
    case ServiceEvent::RecordForged:
    case ServiceEvent::RunFailed:
        return true;
    default:
        return false;
    }
}

} // namespace peers
