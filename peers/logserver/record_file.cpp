#include "peers/logserver/record_file.h"

#include "peers/common/process_os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace logserver {

namespace {
// Windows' write takes an unsigned count; larger lines go out in several writes.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
} // namespace

RecordFile::RecordFile(std::string path) : m_path(std::move(path)) {
    if (m_path.empty()) {
        m_fd = STDOUT_FILENO;
    } else {
        Reopen();
    }
}

RecordFile::~RecordFile() {
    if (m_fd > STDOUT_FILENO) {
        ::close(m_fd);
    }
}

bool RecordFile::Reopen() {
    if (m_path.empty()) {
        return true;
    }
    // Traces may hold what users typed: the owner and its group read them, nobody else.
    const int fd = peers::OpenForAppending(m_path);
    if (fd < 0) {
        return false;
    }
    if (m_fd > STDOUT_FILENO) {
        ::close(m_fd);
    }
    m_fd = fd;
    return true;
}

bool RecordFile::Append(const std::string& line, std::string& error) {
    if (m_fd < 0) {
        error = "no output file";
        return false;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const auto chunk = static_cast<unsigned>(std::min(line.size() - done, kMaxWrite));
        const ssize_t n = ::write(m_fd, line.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        error = n < 0 ? std::strerror(errno) : "nothing written";
        // A cut line would read as a record that never was: take it back. Appends go to the
        // end, so the line's part is the file's last `done` bytes.
        if (struct stat st {}; done > 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) &&
                               st.st_size >= static_cast<off_t>(done)) {
            ::ftruncate(m_fd, st.st_size - static_cast<off_t>(done));
        }
        return false;
    }
    return true;
}

} // namespace logserver
