// Records into the systemd journal, each at the syslog priority of its level with its fields
// as journal fields (see journal_entry.h). Linux only: elsewhere there is no journal.
#pragma once

#include <memory>
#include <string>

#include "peers/logserver/record_sink.h"

namespace logserver {

// nullptr, and why, when the journal cannot be reached.
std::unique_ptr<RecordSink> OpenJournalSink(std::string& error);

// True when systemd connected standard output to the journal (JOURNAL_STREAM names its
// device and inode): the service then runs under systemd and its records belong there.
bool StdoutIsJournal();

} // namespace logserver
