// Who sent a record, as the system reports it when the sender connected: what the record
// itself claims proves nothing.
#pragma once

#include <cstdint>
#include <string>

#include "peers/logserver/log_record.h"

namespace logserver {

struct Sender {
    std::uint32_t pid = 0; // 0: the system could not say
    std::string sid;       // "S-1-22-1-1000"; empty: the system could not say
};

// A record that claims another process than the one that sent it. One whose sender the
// system cannot name counts as forged too: its claim cannot be checked.
inline bool IsForged(const LogRecord& record, const Sender& sender) {
    return sender.pid == 0 || record.pid != sender.pid;
}

} // namespace logserver
