// A stand-in log server made directly with the platform's pipe calls: on its own thread it
// accepts connections on "Log_ServerNamePipe" one after another and keeps, for each, the
// pipe messages it read.
#pragma once

#include "platform/win32/win32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LogPipeServer {
public:
    enum class Behaviour {
        Read,         // reads every message until the client closes
        NeverRead,    // accepts, then neither reads nor lets go until the server stops
        CloseAtOnce,  // accepts and disconnects without reading
        ReadAndCount, // reads like Read but keeps no pieces (for long runs)
    };

    using Piece = std::vector<BYTE>;
    struct Connection {
        std::vector<Piece> pieces;
        std::vector<BYTE> Bytes() const; // the pieces joined
        std::u16string Text() const;     // the bytes read as UTF-16LE, NUL included
    };

    // `instances` pipe instances, each served by its own thread.
    explicit LogPipeServer(Behaviour behaviour = Behaviour::Read, DWORD inBufferSize = 4096,
                           DWORD instances = 1);
    ~LogPipeServer();
    LogPipeServer(const LogPipeServer&) = delete;
    LogPipeServer& operator=(const LogPipeServer&) = delete;

    // Whether the pipe was created; the last error otherwise.
    bool Created() const { return !pipes_.empty(); }
    DWORD CreateError() const { return createError_; }

    // Waits until `count` connections have ended; false on time-out.
    bool WaitForConnections(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until a client is connected (for NeverRead); false on time-out.
    bool WaitForAccepted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Connection> Connections();

    // Stops the listener and closes the pipe.
    void Stop();

private:
    void Run(HANDLE pipe);

    Behaviour behaviour_;
    std::vector<HANDLE> pipes_;
    DWORD createError_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection> connections_;
    std::size_t accepted_ = 0;
    std::atomic<bool> stop_{false};
    std::size_t running_ = 0;
    std::vector<std::thread> threads_;
};

// The UTF-16LE bytes of `text` followed by a NUL, as a record travels.
std::vector<BYTE> RecordBytes(const std::u16string& text);
