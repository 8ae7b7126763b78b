#include "peers/logserver/own_pid_memory.h"

#include <iterator>

namespace logserver {

namespace {
// Long enough for a run's last connection, short enough that an id taken again by another
// process of the same account is not mistaken for the old one's.
constexpr std::uint64_t kRememberMs = 10000;
// However many processes a flood forks, the memory stays bounded.
constexpr std::size_t kMostRemembered = 65536;
} // namespace

Sender OwnPidMemory::Complete(Sender sender, std::uint64_t nowMs) {
    if (nowMs - m_lastForget >= 1000) {
        Forget(nowMs);
    }
    if (sender.pid == 0) {
        return sender;
    }
    const auto key = std::make_pair(sender.sid, sender.pid);
    if (sender.ownPid != 0) {
        if (m_known.size() < kMostRemembered || m_known.count(key) != 0) {
            m_known[key] = {sender.ownPid, nowMs};
        }
        return sender;
    }
    if (const auto it = m_known.find(key);
        it != m_known.end() && nowMs - it->second.at < kRememberMs) {
        sender.ownPid = it->second.ownPid;
    }
    return sender;
}

void OwnPidMemory::Forget(std::uint64_t nowMs) {
    m_lastForget = nowMs;
    for (auto it = m_known.begin(); it != m_known.end();) {
        it = nowMs - it->second.at >= kRememberMs ? m_known.erase(it) : std::next(it);
    }
}

} // namespace logserver
