// Where the log server stores the records it took: one implementation per output (JSON Lines
// on standard output or in a file, the systemd journal).
#pragma once

#include <string>

#include "peers/logserver/log_record.h"
#include "peers/logserver/sender.h"

namespace logserver {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // The record as this output stores it: its size is what it costs its sender's share.
    virtual std::string Format(const LogRecord& record, const Sender& sender) const = 0;
    // Stores one formatted record whole or not at all; false with the reason when it could
    // not.
    virtual bool Store(const std::string& formatted, std::string& error) = 0;
    // Log rotation asked for the output to be opened again; false with the reason when it
    // could not (the old output stays in use).
    virtual bool Reopen(std::string& error) = 0;
};

} // namespace logserver
