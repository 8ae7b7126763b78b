#include "peers/logserver/journal_sink.h"

namespace logserver {

std::unique_ptr<RecordSink> OpenJournalSink(std::string& error) {
    error = "there is no systemd journal on Windows";
    return nullptr;
}

bool StdoutIsJournal() {
    return false;
}

} // namespace logserver
