/*
 * Stands in for the command-handler service: one thread serves a single inbound instance of its
 * pipe, reads each command to the caller's close, disconnects and listens again, then opens the
 * reply pipe the command names and writes the fixed reply. The constructor starts that thread only
 * once the pipe exists, and the destructor stops it through the stop event. Connects and reads
 * both wait in Await, which also watches the stop event, so stopping cancels the pending operation
 * and reports ERROR_OPERATION_ABORTED. Errors are counted in failures_, and the text of the first
 * one is kept.
 */
#include "bench/pipe/reply_service.h"

#include <string_view>

#include "pipe/pipe_Util.h"

namespace {

constexpr std::u16string_view kCommandName = u"CMDHO_GET_NT_DOMAIN";
constexpr DWORD kMessageBytes = 1024;
constexpr std::size_t kMaxCommandBytes = 64 * 1024;
// The service's own writes are bounded, as the real service's are: a caller that stops
// reading does not hold the thread.
constexpr DWORD kSendTimeoutMs = 10000;

// Reads low byte first and drops an odd trailing byte: the bytes 'A', 0 give u"A".
std::u16string FromUtf16Le(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

} // namespace

ReplyService::ReplyService(const std::u16string& pipeName, std::string reply)
    : reply_(std::move(reply)) {
    ioEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // On failure pipe_ stays INVALID_HANDLE_VALUE, so Listening() reports false and no thread
    // starts.
    if (ioEvent_ == nullptr || stop_ == nullptr) {
        return;
    }
    const std::u16string path = u"\\\\.\\pipe\\" + pipeName;
    pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                             kMessageBytes, kMessageBytes, 1000, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) {
        // The thread is started last, so Serve sees every handle already set.
        thread_ = std::thread([this] { Serve(); });
    }
}

ReplyService::~ReplyService() {
    if (thread_.joinable()) {
        SetEvent(stop_);
        thread_.join();
    }
    // The events fail to nullptr and the pipe to INVALID_HANDLE_VALUE, so both values are skipped.
    for (const HANDLE h : {pipe_, ioEvent_, stop_}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

std::string ReplyService::FirstFailure() const {
    return failures_.load() > 0 ? firstFailure_ : std::string();
}

// Only the service thread calls this, and the text is written before the count rises. FirstFailure
// reads the text only once the count is non-zero, so it never sees a half-written text.
void ReplyService::Fail(const char* what, DWORD error) {
    if (failures_.load() == 0) {
        firstFailure_ = std::string(what) + " failed, err=" + std::to_string(error);
    }
    failures_.fetch_add(1);
}

void ReplyService::Serve() {
    OVERLAPPED connect{};
    DWORD state = StartConnect(connect);
    // The stop event is checked once per command. A wait already in progress is ended by Await
    // instead.
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        if (!FinishConnect(connect, state)) {
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
                break;
            }
            // Do not spin on a pipe that keeps failing; the benchmark reports the failures.
            Sleep(10);
            // The instance must be disconnected before ConnectNamedPipe can listen on it again.
            DisconnectNamedPipe(pipe_);
            state = StartConnect(connect);
            continue;
        }
        std::string command;
        const bool read = ReadCommand(command);
        DisconnectNamedPipe(pipe_);
        // Listen again before answering, as a service with a free instance does, so that the
        // caller's next request never finds the pipe busy.
        state = StartConnect(connect);
        if (read) {
            Answer(command);
        }
    }
}

DWORD ReplyService::StartConnect(OVERLAPPED& overlapped) {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = ioEvent_;
    if (ConnectNamedPipe(pipe_, &overlapped)) {
        return ERROR_SUCCESS;
    }
    const DWORD err = GetLastError();
    // A client that got in first (and perhaps already left) is served like any other.
    return err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA ? ERROR_SUCCESS : err;
}

// An abort caused by stopping is not counted as a failure. Any other connect error is recorded.
bool ReplyService::FinishConnect(OVERLAPPED& overlapped, DWORD state) {
    if (state == ERROR_SUCCESS) {
        return true;
    }
    if (state != ERROR_IO_PENDING) {
        Fail("ConnectNamedPipe", state);
        return false;
    }
    DWORD unused = 0;
    if (Await(overlapped, &unused)) {
        return true;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_OPERATION_ABORTED) {
        Fail("ConnectNamedPipe", err);
    }
    return false;
}

// Reads 1024 bytes at a time. ERROR_MORE_DATA means the message was larger than the buffer and the
// rest follows, so reading goes on until the caller closes. Example: 65 full pieces make 66560
// bytes, which is over the 65536 cap and fails.
bool ReplyService::ReadCommand(std::string& command) {
    char buffer[kMessageBytes];
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = ioEvent_;
        DWORD n = 0;
        BOOL ok = ReadFile(pipe_, buffer, sizeof buffer, &n, &overlapped);
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        if (err == ERROR_IO_PENDING) {
            ok = Await(overlapped, &n);
            err = ok ? ERROR_SUCCESS : GetLastError();
            if (err == ERROR_OPERATION_ABORTED) {
                return false; // stopping
            }
        }
        if (ok || err == ERROR_MORE_DATA) {
            command.append(buffer, n);
            if (command.size() > kMaxCommandBytes) {
                Fail("ReadFile (command too long)", ERROR_INSUFFICIENT_BUFFER);
                return false;
            }
            continue;
        }
        // The caller closing its end is the end of the command.
        if (err == ERROR_BROKEN_PIPE) {
            return true;
        }
        Fail("ReadFile", err);
        return false;
    }
}

bool ReplyService::Answer(const std::string& command) {
    const std::u16string text = FromUtf16Le(command);
    // Needs more than the 20 characters of the name and tab. A 46-character command leaves a reply
    // pipe name of 26 characters.
    if (text.size() <= kCommandName.size() + 1 || !text.starts_with(kCommandName) ||
        text[kCommandName.size()] != u'\t') {
        Fail("parsing the command", ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string replyPipe = text.substr(kCommandName.size() + 1);

    CPipeClient client;
    client.SetTimeout(kSendTimeoutMs);
    bool sent = client.Initial(replyPipe.c_str());
    DWORD cb = static_cast<DWORD>(reply_.size());
    sent = sent && client.Send(reply_.data(), &cb);
    // Taken before Close, which could overwrite the thread's last error.
    const DWORD err = GetLastError();
    client.Close();
    if (!sent) {
        Fail("answering on the reply pipe", err);
    }
    return sent;
}

bool ReplyService::Await(OVERLAPPED& overlapped, DWORD* transferred) {
    const HANDLE waits[2] = {overlapped.hEvent, stop_};
    // Index 0 is the I/O event and index 1 is the stop event.
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0) {
        // ERROR_OPERATION_ABORTED tells the callers that the service is stopping.
        const DWORD err = wait == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : GetLastError();
        // Waits for the cancelled operation to finish before returning, since the kernel may still
        // write into the caller's OVERLAPPED and buffer. The saved error is restored afterwards.
        CancelIoEx(pipe_, &overlapped);
        GetOverlappedResult(pipe_, &overlapped, transferred, TRUE);
        SetLastError(err);
        return false;
    }
    // The event is already signalled, so no wait is needed.
    return GetOverlappedResult(pipe_, &overlapped, transferred, FALSE) != FALSE;
}
