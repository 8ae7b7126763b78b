// The two ends of a named pipe as kernel objects: a server instance (listening socket,
// then its one client's connection) and a client (the connection it writes messages to).
// Each end runs at most one operation at a time; an overlapped one that cannot finish at
// once stays pending here and moves forward whenever its owner looks.
#pragma once

#include "platform/win32/posix/fd.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/message_framing.h"
#include "platform/win32/posix/pending_io.h"
#include "platform/win32/posix/pipe_endpoint.h"
#include "platform/win32/posix/sync_objects.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace win32_posix {

inline constexpr ULONG_PTR kStatusPending = STATUS_PENDING;

// GetOverlappedResult of an operation that has completed: its count and status.
BOOL CompletedResult(const OVERLAPPED* ov, LPDWORD bytes);

class PipeEnd : public KernelObject, public std::enable_shared_from_this<PipeEnd> {
public:
    BOOL Read(LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED ov);
    BOOL Write(LPCVOID buffer, DWORD size, LPDWORD bytesWritten, LPOVERLAPPED ov);
    BOOL Connect(LPOVERLAPPED ov);
    BOOL Disconnect();
    BOOL SetMode(DWORD mode);
    // The id of the process at the server (`server`) or client end. This end's own is ours;
    // the other's is the kernel's record of who connected or listened.
    BOOL ProcessIdOf(bool server, PULONG processId);
    BOOL OverlappedResult(LPOVERLAPPED ov, LPDWORD bytes, BOOL wait);
    // ov null: every pending operation. `mustFind`: fail with ERROR_NOT_FOUND (1168) when
    // there is none, as CancelIoEx does.
    BOOL Cancel(LPOVERLAPPED ov, bool mustFind);
    void OnClose() override;

    // For the pending operation's wait hooks.
    void PendingPollSpec(int& fd, short& events);
    void PendingProgress();

protected:
    enum class State { Listening, Connected, Disconnected, Closed };
    enum class Kind { Connect, Read, Write };

    struct Outcome {
        bool done = false;
        DWORD error = ERROR_SUCCESS;
        DWORD bytes = 0;
    };

    struct Operation {
        Kind kind = Kind::Read;
        LPOVERLAPPED ov = nullptr;
        std::shared_ptr<Event> event;
        // Read: the caller's buffer. Write: the frame, header then payload.
        char* buffer = nullptr;
        DWORD size = 0;
        DWORD done = 0;
        unsigned char header[kFrameHeaderSize] = {};
        const char* payload = nullptr;
        std::size_t sent = 0;
        // While pending: the wait hooks its event holds (weakly), so they expire with it.
        std::shared_ptr<PendingIo> io;
    };

    PipeEnd(bool overlappedHandle, bool messageType, bool readMessages);

    // Subclasses: how a connect starts and moves on (servers only).
    virtual Outcome StepConnect(Operation& op);
    virtual DWORD PrepareConnect() { return ERROR_INVALID_FUNCTION; }
    virtual void DropConnection() {}
    virtual void CloseEndpoint() {}
    virtual bool CanRead() const { return false; }
    virtual bool CanWrite() const { return false; }
    virtual bool IsServer() const { return false; }

    Outcome Step(Operation& op);
    Outcome StepRead(Operation& op);
    Outcome StepWrite(Operation& op);
    virtual void PollSpecOf(const Operation& op, int& fd, short& events) const;

    // Starts `op`: completes it at once when it can, leaves it pending (overlapped handle
    // and OVERLAPPED given) or blocks until it completes.
    BOOL Run(std::unique_lock<std::mutex>& lock, Operation op, LPDWORD bytes, bool tried = false);
    void CompleteLocked(Operation& op, const Outcome& outcome);
    // Pending operations complete in the order they were issued, as on Windows: only the
    // first moves bytes; the others wait their turn.
    bool HasPending(Kind kind) const;
    std::deque<Operation>::iterator FindPending(LPOVERLAPPED ov);
    void ProgressLocked(); // completes from the front what can complete now
    void FinishFrontLocked(const Outcome& outcome);
    void AbortLocked(std::deque<Operation>::iterator it, DWORD error);
    void AbortAllLocked(DWORD error);
    // Blocks until no operation of `kind` is pending: a blocking call takes its turn too.
    bool WaitForTurn(std::unique_lock<std::mutex>& lock, Kind kind);
    void Wake();
    bool WaitForProgress(std::unique_lock<std::mutex>& lock, int fd, short events, int eventFd);

    std::mutex m_mutex;
    State m_state = State::Disconnected;
    bool m_overlappedHandle;
    bool m_messageType;
    bool m_readMessages;
    bool m_writeBroken = false;
    bool m_clientGone = false; // a read met the end: the client closed its end
    UniqueFd m_connection;
    // The kernel's record of the other end, read when a client connected; pid 0 until then.
    ucred m_peer{};
    FrameReader m_reader;
    std::deque<Operation> m_pending;
    UniqueFd m_wake; // wakes threads blocked on this end when another thread cancels or closes
};

class PipeServer final : public PipeEnd {
public:
    struct Params {
        std::string dir;
        std::string key;
        bool overlapped = false;
        bool messageType = true;
        bool readMessages = true;
        bool everyone = false;
        bool soleInstance = false;
        unsigned slot = 0;
        UniqueFd slotFd;
        UniqueFd marker;
        UniqueFd listener;
        std::string listenPath;
    };
    explicit PipeServer(Params params);
    ~PipeServer() override;

private:
    void PollSpecOf(const Operation& op, int& fd, short& events) const override;
    Outcome StepConnect(Operation& op) override;
    DWORD PrepareConnect() override;
    void DropConnection() override;
    void CloseEndpoint() override;
    bool CanRead() const override { return true; }
    bool IsServer() const override { return true; }
    void StopListening();
    // While it holds a client, or was let go and not yet told to listen again, the instance
    // keeps its socket but fills its queue with a connection of its own (m_plug).
    void Plug();
    void Unplug();
    // Whether the socket file at m_listenPath is still the one this instance made: someone
    // allowed to (root, or the directory's owner) may have removed or replaced it.
    bool PlaceIsOurs() const;
    void RememberPlace();

    std::string m_dir;
    std::string m_key;
    bool m_everyone;
    bool m_soleInstance;
    unsigned m_slot;
    UniqueFd m_slotFd;
    UniqueFd m_marker;
    UniqueFd m_listener;
    std::string m_listenPath;
    std::deque<UniqueFd> m_waiting; // clients that got in while the instance was taken
    UniqueFd m_plug; // connected while m_plugged; otherwise empty or a socket kept for the next plug
    bool m_plugged = false;
    // A client waits in the queue: it stays there until accepted, so nothing needs plugging.
    bool m_queueFull = false;
    std::chrono::steady_clock::time_point m_pluggedAt{};
    // The file as made: a freed inode number is soon given to the next file, so its type,
    // owner and change time must match too.
    struct stat m_place {};
};

class PipeClient final : public PipeEnd {
public:
    PipeClient(UniqueFd connection, const ucred& server, bool overlapped, bool messageType);

private:
    void CloseEndpoint() override;
    bool CanWrite() const override { return true; }
};

} // namespace win32_posix
