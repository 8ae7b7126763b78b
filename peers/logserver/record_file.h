// Where the log server stores its lines: standard output or a file it appends to. Every write
// is checked; a line is stored whole or not at all.
#pragma once

#include <string>

namespace logserver {

class RecordFile {
public:
    // Empty path: standard output. A file is created with mode 0640.
    explicit RecordFile(std::string path);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Opens the path again (after log rotation moved the file away); false when it cannot.
    bool Reopen();
    // Appends one line. False when it could not be stored whole; a part that got out is
    // taken back where the file allows it. `error` receives the reason.
    bool Append(const std::string& line, std::string& error);

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace logserver
