// The ids senders have in their own PID namespaces, as read for a record that claimed another
// id than the one seen here. A process's last record often comes after it ended (it traces, closes and exits before the
// log server takes the connection), when its id there can no longer be read: it is then
// known by the id it had a moment before, so that its last record is checked like the rest.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "peers/logserver/sender.h"

namespace logserver {

class OwnPidMemory {
public:
    // The sender, its own id taken from memory when it could not be read this time; one that
    // could is remembered for a few seconds.
    Sender Complete(Sender sender, std::uint64_t nowMs);

    std::size_t Remembered() const { return m_known.size(); }

private:
    struct Known {
        std::uint32_t ownPid;
        std::uint64_t at;
    };
    void Forget(std::uint64_t nowMs);

    std::map<std::pair<std::string, std::uint32_t>, Known> m_known; // by account and id here
    std::uint64_t m_lastForget = 0;
};

} // namespace logserver
