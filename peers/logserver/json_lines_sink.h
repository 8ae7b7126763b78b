// Records as JSON Lines, on standard output or appended to a file.
#pragma once

#include <string>

#include "peers/logserver/record_file.h"
#include "peers/logserver/record_sink.h"

namespace logserver {

class JsonLinesSink : public RecordSink {
public:
    // Empty path: standard output.
    explicit JsonLinesSink(std::string path) : m_file(std::move(path)) {}
    bool IsOpen() const { return m_file.IsOpen(); }
    std::string Format(const LogRecord& record, const Sender& sender) const override;
    bool Store(const std::string& formatted, std::string& error) override;
    bool Reopen(std::string& error) override;

private:
    RecordFile m_file;
};

} // namespace logserver
