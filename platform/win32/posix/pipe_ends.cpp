#include "platform/win32/posix/pipe_ends.h"

#include "platform/win32/posix/accounts.h"

#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/pipe_namespace.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace win32_posix {
namespace {

// The wait hooks of a pending operation; the end may be closed meanwhile.
class EndIo final : public PendingIo {
public:
    explicit EndIo(std::weak_ptr<PipeEnd> end) : m_end(std::move(end)) {}
    void PollSpec(int& fd, short& events) override {
        fd = -1;
        events = 0;
        if (const auto end = m_end.lock()) {
            end->PendingPollSpec(fd, events);
        }
    }
    void Progress() override {
        if (const auto end = m_end.lock()) {
            end->PendingProgress();
        }
    }

private:
    std::weak_ptr<PipeEnd> m_end;
};

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Whether the server dropped this client with DisconnectNamedPipe instead of closing.
bool WasDisconnected(int connection) {
    unsigned char notice = 0;
    return ::recv(connection, &notice, 1, MSG_PEEK | MSG_DONTWAIT) == 1 &&
           notice == kDisconnectNotice;
}

// Whether the client on this connection has closed its end (its messages may still wait).
bool ClientHasGone(int connection) {
    pollfd fd{connection, POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP)) != 0;
}

} // namespace

// ---- Common ----------------------------------------------------------------------------

PipeEnd::PipeEnd(bool overlappedHandle, bool messageType, bool readMessages)
    : m_overlappedHandle(overlappedHandle), m_messageType(messageType),
      m_readMessages(readMessages) {}

void PipeEnd::Wake() {
    if (m_wake) {
        const std::uint64_t one = 1;
        WriteRetry(m_wake.get(), &one, sizeof one);
    }
}

bool PipeEnd::WaitForProgress(std::unique_lock<std::mutex>& lock, int fd, short events,
                              int eventFd) {
    pollfd fds[3];
    std::size_t n = 0;
    if (fd >= 0) {
        fds[n++] = {fd, events, 0};
    }
    if (eventFd >= 0) {
        fds[n++] = {eventFd, POLLIN, 0};
    }
    const std::size_t wakeIndex = n;
    if (!m_wake) {
        // Made on first need: most ends never block, and those that do are woken through
        // it by a cancel, disconnect or close in another thread (which holds the lock).
        m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    if (m_wake) {
        fds[n++] = {m_wake.get(), POLLIN, 0};
    }
    lock.unlock();
    const int ready = n > 0 ? PollRetry(fds, n, Deadline::Never()) : 0;
    lock.lock();
    if (ready > 0 && wakeIndex < n && fds[wakeIndex].revents != 0) {
        std::uint64_t value = 0;
        ReadRetry(m_wake.get(), &value, sizeof value);
    }
    return ready >= 0;
}

void PipeEnd::PollSpecOf(const Operation& op, int& fd, short& events) const {
    switch (op.kind) {
    case Kind::Connect:
        fd = -1;
        events = POLLIN;
        break;
    case Kind::Read:
        fd = m_connection.get();
        events = POLLIN;
        break;
    case Kind::Write:
        fd = m_connection.get();
        events = POLLOUT;
        break;
    }
}

PipeEnd::Outcome PipeEnd::StepConnect(Operation&) {
    return {true, ERROR_INVALID_FUNCTION, 0};
}

PipeEnd::Outcome PipeEnd::Step(Operation& op) {
    if (m_state == State::Closed) {
        return {true, ERROR_OPERATION_ABORTED, 0};
    }
    switch (op.kind) {
    case Kind::Connect:
        return StepConnect(op);
    case Kind::Read:
        return StepRead(op);
    case Kind::Write:
        return StepWrite(op);
    }
    return {true, ERROR_INVALID_FUNCTION, 0};
}

PipeEnd::Outcome PipeEnd::StepRead(Operation& op) {
    if (m_state == State::Listening) {
        // A client may be waiting already: it counts as connected, as on Windows.
        Operation connect;
        connect.kind = Kind::Connect;
        if (!StepConnect(connect).done || m_state != State::Connected) {
            return {true, ERROR_PIPE_LISTENING, 0};
        }
    }
    if (m_state != State::Connected || !m_connection) {
        return {true, ERROR_PIPE_NOT_CONNECTED, 0};
    }
    switch (m_reader.Step(m_connection.get(), op.buffer, op.size, op.done, m_readMessages)) {
    case FrameReader::Result::Pending:
        return {false, ERROR_IO_PENDING, op.done};
    case FrameReader::Result::Done:
        return {true, ERROR_SUCCESS, op.done};
    case FrameReader::Result::MoreData:
        return {true, ERROR_MORE_DATA, op.done};
    case FrameReader::Result::Broken:
        m_clientGone = true;
        return {true, ERROR_BROKEN_PIPE, 0};
    }
    return {true, ERROR_BROKEN_PIPE, 0};
}

PipeEnd::Outcome PipeEnd::StepWrite(Operation& op) {
    if (!m_connection || m_writeBroken) {
        return {true, ERROR_NO_DATA, 0};
    }
    const std::size_t total = kFrameHeaderSize + op.size;
    while (op.sent < total) {
        iovec iov[2];
        int count = 0;
        if (op.sent < kFrameHeaderSize) {
            iov[count++] = {op.header + op.sent, kFrameHeaderSize - op.sent};
            if (op.size > 0) {
                iov[count++] = {const_cast<char*>(op.payload), op.size};
            }
        } else {
            const std::size_t offset = op.sent - kFrameHeaderSize;
            iov[count++] = {const_cast<char*>(op.payload) + offset, op.size - offset};
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL: a reader that went away is an error code, never SIGPIPE.
        const ssize_t n = ::sendmsg(m_connection.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            op.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && WouldBlock(errno)) {
            return {false, ERROR_IO_PENDING, 0};
        }
        if (op.sent > 0) {
            // Half a message is out: nothing more can follow it on this connection.
            m_writeBroken = true;
            ::shutdown(m_connection.get(), SHUT_WR);
        }
        return {true,
                WasDisconnected(m_connection.get()) ? ERROR_PIPE_NOT_CONNECTED : ERROR_NO_DATA, 0};
    }
    return {true, ERROR_SUCCESS, op.size};
}

void PipeEnd::CompleteLocked(Operation& op, const Outcome& outcome) {
    if (op.ov != nullptr) {
        op.ov->InternalHigh = outcome.bytes;
        op.ov->Internal = outcome.error;
    }
    // Results first, then the event: whoever wakes on it finds them in place.
    if (op.event) {
        op.event->Set();
    }
}

bool PipeEnd::HasPending(Kind kind) const {
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [kind](const Operation& op) { return op.kind == kind; });
}

std::deque<PipeEnd::Operation>::iterator PipeEnd::FindPending(LPOVERLAPPED ov) {
    return std::find_if(m_pending.begin(), m_pending.end(),
                        [ov](const Operation& op) { return op.ov == ov; });
}

void PipeEnd::ProgressLocked() {
    while (!m_pending.empty()) {
        const Outcome outcome = Step(m_pending.front());
        if (!outcome.done) {
            return;
        }
        FinishFrontLocked(outcome);
    }
}

void PipeEnd::FinishFrontLocked(const Outcome& outcome) {
    Operation op = std::move(m_pending.front());
    m_pending.pop_front();
    op.io.reset(); // the event's link to it expires with it
    CompleteLocked(op, outcome);
    Wake();
}

void PipeEnd::AbortLocked(std::deque<Operation>::iterator it, DWORD error) {
    if (it != m_pending.begin()) {
        // Not started: nothing of it has moved yet.
        Operation op = std::move(*it);
        m_pending.erase(it);
        op.io.reset();
        CompleteLocked(op, {true, error, 0});
        Wake();
        return;
    }
    Operation& op = *it;
    Outcome outcome{true, error, 0};
    if (op.kind == Kind::Read && op.done > 0) {
        // Bytes already moved into the caller's buffer leave the stream: hand them over
        // as if the read had finished just before the cancel, so nothing is lost.
        outcome = {true, m_readMessages ? ERROR_MORE_DATA : ERROR_SUCCESS, op.done};
    } else if (op.kind == Kind::Write && op.sent > 0 && m_connection) {
        m_writeBroken = true;
        ::shutdown(m_connection.get(), SHUT_WR);
    }
    FinishFrontLocked(outcome);
}

void PipeEnd::AbortAllLocked(DWORD error) {
    while (!m_pending.empty()) {
        AbortLocked(m_pending.begin(), error);
    }
}

bool PipeEnd::WaitForTurn(std::unique_lock<std::mutex>& lock, Kind kind) {
    for (;;) {
        ProgressLocked();
        if (!HasPending(kind)) {
            return true;
        }
        int fd = -1;
        short events = 0;
        PollSpecOf(m_pending.front(), fd, events);
        if (!WaitForProgress(lock, fd, events, -1)) {
            return false;
        }
    }
}

BOOL PipeEnd::Run(std::unique_lock<std::mutex>& lock, Operation op, LPDWORD bytes, bool tried) {
    if (bytes != nullptr) {
        *bytes = 0;
    }
    if (m_state == State::Closed) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    LPOVERLAPPED ov = op.ov;
    const bool async = ov != nullptr && m_overlappedHandle;
    if (!async && HasPending(op.kind) && !WaitForTurn(lock, op.kind)) {
        return Fail(ErrorFromErrno(errno));
    }
    // An overlapped call behind others of its kind waits its turn in the queue.
    tried = tried || HasPending(op.kind);
    if (ov != nullptr) {
        if (ov->hEvent != nullptr) {
            op.event = LookupHandleAs<Event>(ov->hEvent);
            if (!op.event) {
                return Fail(ERROR_INVALID_HANDLE);
            }
            op.event->Reset();
        }
    }
    // `tried`: the caller just found that the operation cannot finish yet.
    Outcome outcome = tried ? Outcome{false, ERROR_IO_PENDING, 0} : Step(op);
    if (ov != nullptr) {
        ov->Internal = kStatusPending; // issued, as Windows marks it first
    }
    if (outcome.done && outcome.error != ERROR_SUCCESS && outcome.error != ERROR_MORE_DATA &&
        async) {
        // As on Windows, a call that fails at once neither signals its event nor completes
        // the OVERLAPPED: a caller looping on the event would otherwise never block.
        return Fail(outcome.error);
    }
    if (ov != nullptr) {
        ov->InternalHigh = 0;
    }
    if (!outcome.done && async) {
        // As on Windows, the caller's buffer and OVERLAPPED stay in place until the
        // operation completes: a pending write sends straight from the buffer.
        op.io = std::make_shared<EndIo>(weak_from_this());
        if (op.event) {
            op.event->Attach(op.io);
        }
        m_pending.push_back(std::move(op));
        return Fail(ERROR_IO_PENDING);
    }
    while (!outcome.done) {
        int fd = -1;
        short events = 0;
        PollSpecOf(op, fd, events);
        if (!WaitForProgress(lock, fd, events, -1)) {
            outcome = {true, ErrorFromErrno(errno), 0};
            break;
        }
        outcome = Step(op);
    }
    CompleteLocked(op, outcome);
    // An overlapped call that reports a failure, ERROR_MORE_DATA included, leaves the count
    // to GetOverlappedResult, as Windows does.
    if (bytes != nullptr && (outcome.error == ERROR_SUCCESS || ov == nullptr)) {
        *bytes = outcome.bytes;
    }
    return outcome.error == ERROR_SUCCESS ? TRUE : Fail(outcome.error);
}

BOOL PipeEnd::Read(LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED ov) {
    if (!CanRead()) {
        return Fail(ERROR_ACCESS_DENIED); // a client end is opened for writing only
    }
    if (buffer == nullptr && size > 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (ov == nullptr && bytesRead == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::unique_lock lock(m_mutex);
    Operation op;
    op.kind = Kind::Read;
    op.ov = ov;
    op.buffer = static_cast<char*>(buffer);
    op.size = size;
    return Run(lock, std::move(op), bytesRead);
}

BOOL PipeEnd::Write(LPCVOID buffer, DWORD size, LPDWORD bytesWritten, LPOVERLAPPED ov) {
    if (!CanWrite()) {
        return Fail(ERROR_ACCESS_DENIED); // a server instance is inbound only
    }
    if (buffer == nullptr && size > 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::unique_lock lock(m_mutex);
    Operation op;
    op.kind = Kind::Write;
    op.ov = ov;
    op.size = size;
    op.payload = static_cast<const char*>(buffer);
    EncodeFrameHeader(size, op.header);
    return Run(lock, std::move(op), bytesWritten);
}

BOOL PipeEnd::Connect(LPOVERLAPPED ov) {
    if (!CanRead()) {
        return Fail(ERROR_INVALID_FUNCTION);
    }
    std::unique_lock lock(m_mutex);
    if (m_state == State::Closed) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (HasPending(Kind::Connect)) {
        return Fail(ERROR_PIPE_LISTENING);
    }
    if (m_state == State::Disconnected) {
        if (const DWORD error = PrepareConnect(); error != ERROR_SUCCESS) {
            return Fail(error);
        }
    }
    Operation op;
    op.kind = Kind::Connect;
    if (m_state == State::Listening) {
        StepConnect(op);
    }
    if (m_state == State::Connected) {
        // A client got here first. As on Windows, one that has gone again already is told
        // apart; what it wrote is still there to read.
        if (ClientHasGone(m_connection.get())) {
            m_reader.WriterClosed();
            return Fail(ERROR_NO_DATA);
        }
        return Fail(ERROR_PIPE_CONNECTED);
    }
    op.ov = ov;
    return Run(lock, std::move(op), nullptr, /*tried=*/true);
}

BOOL PipeEnd::ProcessIdOf(bool server, PULONG processId) {
    if (processId == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (server == IsServer()) {
        *processId = static_cast<ULONG>(::getpid());
        return TRUE;
    }
    std::lock_guard lock(m_mutex);
    if (m_state == State::Listening) {
        // A client that connected before ConnectNamedPipe is this instance's client already.
        Operation connect;
        connect.kind = Kind::Connect;
        StepConnect(connect);
    }
    if (!m_connection) {
        return Fail(ERROR_PIPE_NOT_CONNECTED);
    }
    ucred cred = m_peer;
    if (cred.pid == 0) {
        socklen_t length = sizeof cred;
        if (::getsockopt(m_connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            return Fail(ErrorFromErrno(errno));
        }
        m_peer = cred; // asked again for the account, and the connection's peer never changes
    }
    // The kernel's record outlives the peer: OpenProcess of this id names the account it
    // had when it connected, even when the id has been reused since.
    RememberPeer(cred.pid, cred.uid);
    *processId = static_cast<ULONG>(cred.pid);
    return TRUE;
}

BOOL PipeEnd::Disconnect() {
    if (!CanRead()) {
        return Fail(ERROR_INVALID_FUNCTION);
    }
    std::lock_guard lock(m_mutex);
    if (m_state == State::Closed) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (m_state == State::Listening) {
        // A client that connected before ConnectNamedPipe is this instance's client already,
        // and is cut off with it; else it would stay queued as the next client.
        Operation connect;
        connect.kind = Kind::Connect;
        StepConnect(connect);
    }
    AbortAllLocked(ERROR_PIPE_NOT_CONNECTED);
    if (m_connection && !m_clientGone) {
        ::send(m_connection.get(), &kDisconnectNotice, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    DropConnection();
    m_state = State::Disconnected;
    Wake();
    return TRUE;
}

BOOL PipeEnd::SetMode(DWORD mode) {
    std::lock_guard lock(m_mutex);
    if ((mode & PIPE_NOWAIT) != 0) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    const bool messages = (mode & PIPE_READMODE_MESSAGE) != 0;
    if (messages && !m_messageType) {
        return Fail(ERROR_INVALID_PARAMETER); // a byte pipe has no messages to read
    }
    m_readMessages = messages;
    return TRUE;
}

BOOL CompletedResult(const OVERLAPPED* ov, LPDWORD bytes) {
    if (bytes != nullptr) {
        *bytes = static_cast<DWORD>(ov->InternalHigh);
    }
    const auto error = static_cast<DWORD>(ov->Internal);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL PipeEnd::OverlappedResult(LPOVERLAPPED ov, LPDWORD bytes, BOOL wait) {
    if (ov == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        ProgressLocked();
        const auto it = FindPending(ov);
        if (it == m_pending.end()) {
            break;
        }
        if (wait == FALSE) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        int fd = -1;
        short events = 0;
        PollSpecOf(m_pending.front(), fd, events);
        // A cancel from another thread sets the event (and wakes this end).
        const auto event = it->event;
        std::vector<std::shared_ptr<Event>> polled;
        if (event) {
            polled.push_back(event);
        }
        const PollingOn<Event> polling(polled);
        if (!WaitForProgress(lock, fd, events, event ? event->PollFd() : -1)) {
            return Fail(ErrorFromErrno(errno));
        }
    }
    if (ov->Internal == kStatusPending) {
        // Not an operation of this handle.
        return Fail(wait != FALSE ? ERROR_INVALID_PARAMETER : ERROR_IO_INCOMPLETE);
    }
    return CompletedResult(ov, bytes);
}

BOOL PipeEnd::Cancel(LPOVERLAPPED ov, bool mustFind) {
    std::lock_guard lock(m_mutex);
    if (m_pending.empty() || (ov != nullptr && FindPending(ov) == m_pending.end())) {
        return mustFind ? Fail(ERROR_NOT_FOUND) : TRUE;
    }
    // What is ready completes normally; the rest is cancelled.
    ProgressLocked();
    if (ov == nullptr) {
        AbortAllLocked(ERROR_OPERATION_ABORTED);
    } else if (const auto it = FindPending(ov); it != m_pending.end()) {
        AbortLocked(it, ERROR_OPERATION_ABORTED);
    }
    return TRUE;
}

void PipeEnd::OnClose() {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Closed) {
        return;
    }
    m_state = State::Closed;
    // As on Windows, what was pending on the closed handle ends with the pipe.
    AbortAllLocked(ERROR_BROKEN_PIPE);
    CloseEndpoint();
    Wake();
}

void PipeEnd::PendingPollSpec(int& fd, short& events) {
    std::lock_guard lock(m_mutex);
    fd = -1;
    events = 0;
    if (!m_pending.empty()) {
        PollSpecOf(m_pending.front(), fd, events);
    }
}

void PipeEnd::PendingProgress() {
    std::lock_guard lock(m_mutex);
    ProgressLocked();
}

// ---- Server instance ---------------------------------------------------------------------

PipeServer::PipeServer(Params p)
    : PipeEnd(p.overlapped, p.messageType, p.readMessages), m_dir(std::move(p.dir)),
      m_key(std::move(p.key)), m_everyone(p.everyone), m_soleInstance(p.soleInstance),
      m_slot(p.slot), m_slotFd(std::move(p.slotFd)), m_marker(std::move(p.marker)),
      m_listener(std::move(p.listener)), m_listenPath(std::move(p.listenPath)) {
    m_state = m_listener ? State::Listening : State::Disconnected;
    RememberPlace();
}

PipeServer::~PipeServer() {
    if (m_state != State::Closed) {
        CloseEndpoint();
    }
}

void PipeServer::PollSpecOf(const Operation& op, int& fd, short& events) const {
    if (op.kind == Kind::Connect) {
        fd = m_listener.get();
        events = POLLIN;
        return;
    }
    PipeEnd::PollSpecOf(op, fd, events);
}

PipeEnd::Outcome PipeServer::StepConnect(Operation&) {
    if (m_state == State::Connected) {
        return {true, ERROR_SUCCESS, 0};
    }
    if (m_state != State::Listening || !m_listener) {
        return {true, ERROR_PIPE_NOT_CONNECTED, 0};
    }
    for (;;) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            m_connection.reset(fd);
            m_peer = {};
            m_reader.Reset();
            m_clientGone = false;
            m_queueFull = false;
            // One client per instance: no one else may queue up behind it.
            Plug();
            m_state = State::Connected;
            return {true, ERROR_SUCCESS, 0};
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (WouldBlock(errno)) {
            return {false, ERROR_IO_PENDING, 0};
        }
        return {true, ErrorFromErrno(errno), 0};
    }
}

DWORD PipeServer::PrepareConnect() {
    if (!m_waiting.empty()) {
        // A client that connected while the last one was served: it is this one's.
        m_connection = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_peer = {};
        m_reader.Reset();
        m_clientGone = false;
        m_state = State::Connected;
        return ERROR_SUCCESS;
    }
    if (m_listener) {
        Unplug();
        if (PlaceIsOurs()) {
            m_state = State::Listening;
            return ERROR_SUCCESS;
        }
        // Its file was taken away: this socket is out of reach, so listen on a new one.
        m_listener.reset();
        m_queueFull = false;
    }
    UniqueFd listener;
    const DWORD error =
        ListenOnSlot(m_dir, m_key, m_slot, m_messageType, m_everyone, listener, m_listenPath);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    m_listener = std::move(listener);
    RememberPlace();
    m_state = State::Listening;
    return ERROR_SUCCESS;
}

// A client may have connected between the accept and now: its connect succeeded and it may
// already have written and gone, so it must not be thrown away. Refuse new connects first
// (a shut listener refuses at once), then keep whoever is queued for the next connect.
void PipeServer::StopListening() {
    if (!m_listener) {
        return;
    }
    ::shutdown(m_listener.get(), SHUT_RD);
    m_queueFull = false;
    for (;;) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            m_waiting.emplace_back(fd);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            break;
        }
    }
    if (PlaceIsOurs()) {
        ::unlink(m_listenPath.c_str());
    }
    m_listener.reset();
}

void PipeServer::RememberPlace() {
    m_place = {};
    if (m_listener && ::lstat(m_listenPath.c_str(), &m_place) != 0) {
        m_place = {};
    }
}

bool PipeServer::PlaceIsOurs() const {
    // Only what a client cannot change: anyone who may connect may also set the file's times
    // (and so its change time). The bound socket holds its inode, so no other file can come
    // to have its number while the instance lives.
    struct stat st {};
    return m_place.st_ino != 0 && ::lstat(m_listenPath.c_str(), &st) == 0 &&
           st.st_dev == m_place.st_dev && st.st_ino == m_place.st_ino &&
           st.st_mode == m_place.st_mode && st.st_uid == m_place.st_uid;
}

void PipeServer::Plug() {
    if (!m_listener || m_plugged || m_queueFull) {
        return;
    }
    const DWORD error = PlugInstance(m_listenPath, m_plug);
    if (error == ERROR_SUCCESS) {
        m_plugged = true;
        m_pluggedAt = std::chrono::steady_clock::now();
    } else if (error == ERROR_PIPE_BUSY) {
        m_queueFull = true;
    } else {
        // Out of descriptors, say: let go of the socket instead; listening again makes a new one.
        StopListening();
    }
    // ERROR_PIPE_BUSY: a client got in between the accept and now. It fills the queue as well
    // as the plug would, and becomes the instance's next client.
}

void PipeServer::Unplug() {
    if (!m_plugged) {
        return;
    }
    for (;;) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd); // the queue held the plug alone: nothing else fitted
            break;
        }
        if (errno != EINTR && errno != ECONNABORTED) {
            break;
        }
    }
    m_plug.reset();
    m_plugged = false;
    // A client waits on the directory only after some milliseconds of looking: tell it only
    // then, so that the usual quick turn costs nothing more.
    if (std::chrono::steady_clock::now() - m_pluggedAt >= std::chrono::milliseconds(1)) {
        SignalListening(m_dir, m_key);
    }
}

void PipeServer::DropConnection() {
    m_connection.reset();
    m_peer = {};
    m_reader.Reset();
    Plug(); // taken or not, the instance does not listen until asked to again
}

void PipeServer::CloseEndpoint() {
    StopListening();
    m_plug.reset();
    m_plugged = false;
    m_connection.reset();
    m_peer = {};
    m_reader.Reset();
    m_waiting.clear();
    LeaveOwners(m_dir, m_key, std::move(m_slotFd), std::move(m_marker), m_soleInstance);
}

// ---- Client ------------------------------------------------------------------------------

PipeClient::PipeClient(UniqueFd connection, const ucred& server, bool overlapped,
                       bool messageType)
    : PipeEnd(overlapped, messageType, false) {
    m_connection = std::move(connection);
    m_peer = server;
    m_state = State::Connected;
}

void PipeClient::CloseEndpoint() {
    m_connection.reset();
}

} // namespace win32_posix
