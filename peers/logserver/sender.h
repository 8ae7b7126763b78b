// Who sent a record, as the system reports it when the sender connected: what the record
// itself claims proves nothing.
#pragma once

#include <cstdint>
#include <string>

#include "peers/logserver/log_record.h"

namespace logserver {

struct Sender {
    std::uint32_t pid = 0; // as this process sees it; 0: the system could not say
    std::string sid;       // "S-1-22-1-1000"; empty: the system could not say
    // Its id in its own PID namespace, what it knows itself by; 0: the system could not say.
    std::uint32_t ownPid = 0;
};

// What a record's claimed process id says of it. A sender in a PID namespace of its own
// claims the id it has there, which is not the one the system reports here.
enum class Claim {
    Genuine, // the sender's own process
    Forged,  // another process than the sender's
    Unknown, // cannot be checked: the sender is outside our sight, or gone before we looked
};

inline Claim CheckClaim(const LogRecord& record, const Sender& sender) {
    if (sender.pid == 0) {
        return Claim::Unknown;
    }
    if (sender.ownPid != 0) {
        return record.pid == sender.ownPid ? Claim::Genuine : Claim::Forged;
    }
    // Which namespace the sender is in could not be read: the id we see for it is consistent
    // with the claim; any other might be its own id in a namespace of its own.
    return record.pid == sender.pid ? Claim::Genuine : Claim::Unknown;
}

} // namespace logserver
