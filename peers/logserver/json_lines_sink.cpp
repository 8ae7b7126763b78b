#include "peers/logserver/json_lines_sink.h"

#include <cerrno>
#include <cstring>

namespace logserver {

bool JsonLinesSink::Store(const LogRecord& record, const Sender& sender, std::string& error) {
    return m_file.Append(ToJsonLine(record, sender) + "\n", error);
}

bool JsonLinesSink::Reopen(std::string& error) {
    if (m_file.Reopen()) {
        return true;
    }
    error = std::strerror(errno);
    return false;
}

} // namespace logserver
