// A record as one entry of the systemd journal, in the journal's native protocol: a syslog
// priority from the record's level, and its fields as journal fields.
#pragma once

#include <cstdint>
#include <string>

#include "peers/logserver/log_record.h"
#include "peers/logserver/sender.h"

namespace logserver {

// The syslog priority of a record by its level: 2 err (3), 5 warning (4), 8 info (6), 68
// debug (7); any other level notice (5), kept apart from the failures and from routine
// traces. Level 5 also carries the reply server's two routine traces of every wait (source
// pipe_Server, lines 226 and 247): those are debug, or warning would list every run.
int SyslogPriority(const LogRecord& record);

// The datagram's payload: MESSAGE, PRIORITY, CODE_FILE, CODE_LINE, TRACE_TIME, TRACE_PID,
// TRACE_TID, TRACE_LEVEL, SENDER_PID, SENDER_SID (when known) and TRACE_FORGED (0, 1, or
// "unknown" when the claim cannot be checked), each "KEY=value\n", or "KEY\n", its length as
// 64-bit little-endian and the value and "\n" when the value holds a line feed.
std::string JournalEntry(const LogRecord& record, const Sender& sender);

} // namespace logserver
