// A stand-in for the command-handler service on a thread of the benchmark process. It serves
// one instance of its pipe with the platform calls, reads each command to its end, and answers
// by opening the reply pipe the command names and writing a fixed reply.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

class ReplyService {
public:
    // Creates the pipe before returning, so a client may connect at once.
    ReplyService(const std::u16string& pipeName, std::string reply);
    ~ReplyService(); // stops the thread; never waits on a client
    ReplyService(const ReplyService&) = delete;
    ReplyService& operator=(const ReplyService&) = delete;

    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Commands that could not be read or answered; a sound run has none.
    int Failures() const { return failures_.load(); }
    // A short account of the first failure, for the benchmark's error message.
    std::string FirstFailure() const;

private:
    void Serve();
    // Issues an overlapped connect: ERROR_SUCCESS when a client is already there,
    // ERROR_IO_PENDING while listening, or the error.
    DWORD StartConnect(OVERLAPPED& overlapped);
    bool FinishConnect(OVERLAPPED& overlapped, DWORD state);
    bool ReadCommand(std::string& command);
    bool Answer(const std::string& command);
    // Waits for an overlapped operation on the pipe, giving way to the stop event.
    bool Await(OVERLAPPED& overlapped, DWORD* transferred);
    void Fail(const char* what, DWORD error);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE ioEvent_ = nullptr;
    HANDLE stop_ = nullptr;
    std::string reply_;
    std::atomic<int> failures_{0};
    std::string firstFailure_; // written once, before failures_ turns non-zero
    std::thread thread_;
};
