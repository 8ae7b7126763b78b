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
    if (ioEvent_ == nullptr || stop_ == nullptr) {
        return;
    }
    const std::u16string path = u"\\\\.\\pipe\\" + pipeName;
    pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                             kMessageBytes, kMessageBytes, 1000, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) {
        thread_ = std::thread([this] { Serve(); });
    }
}

ReplyService::~ReplyService() {
    if (thread_.joinable()) {
        SetEvent(stop_);
        thread_.join();
    }
    for (const HANDLE h : {pipe_, ioEvent_, stop_}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

std::string ReplyService::FirstFailure() const {
    return failures_.load() > 0 ? firstFailure_ : std::string();
}

void ReplyService::Fail(const char* what, DWORD error) {
    if (failures_.load() == 0) {
        firstFailure_ = std::string(what) + " failed, err=" + std::to_string(error);
    }
    failures_.fetch_add(1);
}

void ReplyService::Serve() {
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        if (!ServeOne() && WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
            // Do not spin on a pipe that keeps failing; the benchmark reports the failures.
            Sleep(10);
        }
    }
}

bool ReplyService::ServeOne() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent_;
    DWORD unused = 0;
    if (!ConnectNamedPipe(pipe_, &overlapped)) {
        const DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) {
            if (!Await(overlapped, &unused)) {
                const DWORD waitErr = GetLastError();
                if (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
                    Fail("ConnectNamedPipe", waitErr);
                }
                return false;
            }
        } else if (err != ERROR_PIPE_CONNECTED && err != ERROR_NO_DATA) {
            Fail("ConnectNamedPipe", err);
            return false;
        }
    }
    std::string command;
    const bool read = ReadCommand(command);
    DisconnectNamedPipe(pipe_);
    return read && Answer(command);
}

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
    if (text.size() <= kCommandName.size() + 1 || !text.starts_with(kCommandName) ||
        text[kCommandName.size()] != u'\t') {
        Fail("parsing the command", ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string replyPipe = text.substr(kCommandName.size() + 1);

    CPipeClient client;
    client.SetSendTimeout(kSendTimeoutMs);
    bool sent = client.Initial(replyPipe.c_str());
    DWORD cb = static_cast<DWORD>(reply_.size());
    sent = sent && client.Send(reply_.data(), &cb);
    const DWORD err = GetLastError();
    client.Close();
    if (!sent) {
        Fail("answering on the reply pipe", err);
    }
    return sent;
}

bool ReplyService::Await(OVERLAPPED& overlapped, DWORD* transferred) {
    const HANDLE waits[2] = {overlapped.hEvent, stop_};
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &overlapped);
        GetOverlappedResult(pipe_, &overlapped, transferred, TRUE);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    return GetOverlappedResult(pipe_, &overlapped, transferred, FALSE) != FALSE;
}
