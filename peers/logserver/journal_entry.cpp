#include "peers/logserver/journal_entry.h"

#include "peers/common/text.h"

namespace logserver {

namespace {

void AddField(std::string& entry, const char* key, const std::string& value) {
    entry += key;
    if (value.find('\n') == std::string::npos) {
        entry += '=';
    } else {
        entry += '\n';
        std::uint64_t size = value.size();
        for (int i = 0; i < 8; ++i, size >>= 8) {
            entry += static_cast<char>(size & 0xFF);
        }
    }
    entry += value;
    entry += '\n';
}

} // namespace

int SyslogPriority(const LogRecord& record) {
    if (record.level == 5 && record.source == u".\\pipe_Server" &&
        (record.line == 226 || record.line == 247)) {
        return 7;
    }
    switch (record.level) {
    case 2:
        return 3;
    case 5:
        return 4;
    case 8:
        return 6;
    case 68:
        return 7;
    default:
        return 5;
    }
}

std::string JournalEntry(const LogRecord& r, const Sender& sender) {
    std::string entry;
    AddField(entry, "MESSAGE", peers::ToUtf8(r.message));
    AddField(entry, "PRIORITY", std::to_string(SyslogPriority(r)));
    AddField(entry, "CODE_FILE", peers::ToUtf8(r.source));
    AddField(entry, "CODE_LINE", std::to_string(r.line));
    AddField(entry, "TRACE_TIME", std::to_string(r.time));
    AddField(entry, "TRACE_PID", std::to_string(r.pid));
    AddField(entry, "TRACE_TID", std::to_string(r.tid));
    AddField(entry, "TRACE_LEVEL", std::to_string(r.level));
    AddField(entry, "SENDER_PID", std::to_string(sender.pid));
    if (!sender.sid.empty()) {
        AddField(entry, "SENDER_SID", sender.sid);
    }
    // By Claim: genuine, forged, cannot be checked.
    static constexpr const char* kForged[] = {"0", "1", "unknown"};
    AddField(entry, "TRACE_FORGED", kForged[static_cast<int>(CheckClaim(r, sender))]);
    return entry;
}

} // namespace logserver
