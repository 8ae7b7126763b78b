// The journal's native protocol spoken directly: one datagram per entry to journald's socket,
// or, for an entry larger than a datagram may be, a sealed memfd passed over it.
#include "peers/logserver/journal_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "peers/logserver/journal_entry.h"

namespace logserver {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// A journal that does not take an entry in this time is taken as failing: the entry is
// counted as not stored rather than holding every client of the log server.
constexpr int kSendWaitMs = 1000;
// Larger entries go as a memfd at once: whether a datagram that large would pass depends on
// the host's socket buffer limits, a file does not.
constexpr std::size_t kMaxDatagram = 128 * 1024;

std::int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

class JournalSink : public RecordSink {
public:
    ~JournalSink() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool Connect(std::string& error);
    std::string Format(const LogRecord& record, const Sender& sender) const override {
        return JournalEntry(record, sender);
    }
    bool Store(const std::string& entry, std::string& error) override;
    bool Reopen(std::string& error) override { return Connect(error); }

private:
    bool Send(const std::string& entry, int passFd, std::string& error);
    bool SendAsFile(const std::string& entry, std::string& error);

    int m_fd = -1;
};

bool JournalSink::Connect(std::string& error) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kJournalSocket);
    // Connected, so that a full journal queue makes the socket unwritable and can be waited
    // on, and a journal that went away is told apart.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string(kJournalSocket) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    return true;
}

bool JournalSink::Store(const std::string& entry, std::string& error) {
    if (entry.size() > kMaxDatagram) {
        return SendAsFile(entry, error);
    }
    if (Send(entry, -1, error)) {
        return true;
    }
    if (errno == EMSGSIZE || errno == ENOBUFS) {
        return SendAsFile(entry, error);
    }
    // journald restarted: its socket is a new one at the same path.
    if ((errno == ECONNREFUSED || errno == ENOTCONN) && Connect(error)) {
        return Send(entry, -1, error);
    }
    return false;
}

// One datagram with `entry`, or with no payload and the descriptor `passFd`.
bool JournalSink::Send(const std::string& entry, int passFd, std::string& error) {
    iovec iov{const_cast<char*>(entry.data()), entry.size()};
    msghdr message{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
    } else {
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
    }
    const std::int64_t deadline = NowMs() + kSendWaitMs;
    for (;;) {
        if (::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        const std::int64_t left = deadline - NowMs();
        if (errno != EAGAIN || left <= 0) {
            const int saved = errno;
            error = errno == EAGAIN ? "the journal took nothing for a second"
                                    : std::string("journal: ") + std::strerror(errno);
            errno = saved;
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

bool JournalSink::SendAsFile(const std::string& entry, std::string& error) {
    const int fd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = std::string("memfd: ") + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("memfd: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // journald takes a memfd only sealed, so that nobody can change the entry under it.
    const bool ok =
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
        Send({}, fd, error);
    if (!ok && error.empty()) {
        error = std::string("memfd: ") + std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

} // namespace

std::unique_ptr<RecordSink> OpenJournalSink(std::string& error) {
    auto sink = std::make_unique<JournalSink>();
    if (!sink->Connect(error)) {
        return nullptr;
    }
    return sink;
}

bool StdoutIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || ::fstat(STDOUT_FILENO, &st) != 0) {
        return false;
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

} // namespace logserver
