#include "peers/logserver/json_lines_sink.h"

#include <cerrno>
#include <cstring>

namespace logserver {

std::string JsonLinesSink::Format(const LogRecord& record, const Sender& sender) const {
    return ToJsonLine(record, sender) + "\n";
}

bool JsonLinesSink::Store(const std::string& formatted, std::string& error) {
    return m_file.Append(formatted, error);
}

bool JsonLinesSink::Reopen(std::string& error) {
    if (m_file.Reopen()) {
        return true;
    }
    error = std::strerror(errno);
    return false;
}

} // namespace logserver
