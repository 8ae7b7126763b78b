#include "peers/cmdhandler/answers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

#include "peers/cmdhandler/reply_messages.h"
#include "peers/cmdhandler/reply_pipe_owner.h"
#include "peers/common/process_os.h"
#include "peers/common/text.h"
#include "pipe/pipe_path.h"

namespace cmdhandler {

namespace {

using Clock = std::chrono::steady_clock;

// A slice of the wait for a busy reply pipe: a stop is seen this soon.
constexpr DWORD kBusySliceMs = 200;

// Closes a handle on every way out.
struct OwnedHandle {
    HANDLE h;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    ~OwnedHandle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool Valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

DWORD MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Opens the reply pipe for writing. A pipe that is not there fails at once; a busy one is
// waited on for `waitMs` at most, and no longer once the service is stopping.
HANDLE OpenReplyPipe(const std::u16string& name, DWORD waitMs, HANDLE stopping) {
    char16_t path[260];
    if (FormatPipePath(path, std::size(path), name.c_str()) >= std::size(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        const HANDLE pipe = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr); // writes are messages anyway
            return pipe;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return INVALID_HANDLE_VALUE;
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= waitMs || WaitForSingleObject(stopping, 0) == WAIT_OBJECT_0) {
            SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
        WaitNamedPipeW(path, std::min(waitMs - waited, kBusySliceMs));
    }
}

// Writes one message by `deadline`; a cut ends the wait early (ERROR_OPERATION_ABORTED).
bool WriteMessage(HANDLE pipe, HANDLE event, HANDLE cut, const char* data, DWORD size,
                  Clock::time_point deadline) {
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        DWORD written = 0;
        if (WriteFile(pipe, data, size, &written, &ov)) {
            return true;
        }
        const DWORD err = GetLastError();
        if (err == ERROR_NO_SYSTEM_RESOURCES && MsUntil(deadline) > 0) {
            Sleep(1); // the system is short for a moment: try the same message again
            continue;
        }
        if (err != ERROR_IO_PENDING) {
            return false;
        }
        const HANDLE waits[2] = {event, cut};
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, MsUntil(deadline));
        if (w != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &written, TRUE);
            SetLastError(w == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
            return false;
        }
        return GetOverlappedResult(pipe, &ov, &written, FALSE) != FALSE;
    }
}

// Starts one more message of `bytes` bytes, far more than the socket buffers take, and has
// the process killed while it is on its way: the reader must never see any of it.
[[noreturn]] void DieInMessage(HANDLE pipe, std::size_t bytes) {
    const std::string big(bytes, 'X');
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    if (WriteFile(pipe, big.data(), static_cast<DWORD>(big.size()), &n, &ov) ||
        GetLastError() != ERROR_IO_PENDING) {
        std::fprintf(stderr, "the message went out whole: no death in the middle of it\n");
        std::_Exit(1);
    }
    std::fprintf(stderr, "dying in the middle of a message\n");
    peers::DieAbruptly();
}

// One line of a report, formatted now and written later.
[[gnu::format(gnu_printf, 1, 2)]] std::string Line(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(text, std::min<std::size_t>(n, sizeof text - 1));
}

} // namespace

Answers::Answers(const AnswerOptions& options)
    : options_(options), stopping_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      cut_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), share_(options.maxAnswers) {}

Answers::~Answers() {
    {
        // Only idle threads are left once the answers are drained: they end at once.
        std::unique_lock<std::mutex> guard(lock_);
        closing_ = true;
        work_.notify_all();
        done_.wait_for(guard, std::chrono::seconds(2), [this] { return threads_ == 0; });
    }
    for (const HANDLE h : {stopping_, cut_}) {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
}

bool Answers::Start(Command command) {
    const DWORD pid = command.senderPid;
    const PipeAccount account = command.senderAccount;
    const char* why = nullptr;
    int held = 0;
    bool startThread = false;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!taking_) {
            why = "the service is stopping";
        } else if (!account.known) {
            why = "its sender's account is unknown"; // so no reply pipe could be checked
        } else {
            why = share_.Take(pid, account);
        }
        held = share_.Held();
        if (why == nullptr) {
            queue_.push_back(std::move(command));
            if (idle_ > 0) {
                --idle_; // spoken for: the next command finds no idle thread in this one
                work_.notify_one();
            } else {
                ++threads_;
                startThread = true;
            }
        }
    }
    if (why != nullptr) {
        // Not under the lock: standard error may stall, and the answers must not wait on it.
        std::fprintf(stderr, "refused a command of process %lu: %s (%d answers running)\n",
                     static_cast<unsigned long>(pid), why, held);
        return false;
    }
    if (!startThread) {
        return true;
    }
    try {
        std::thread([this] { Work(); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "refused a command: cannot start a thread (%s)\n", e.what());
        const std::lock_guard<std::mutex> guard(lock_);
        --threads_;
        if (threads_ == 0 && !queue_.empty()) {
            // No thread would ever take it: the command just queued is the only one.
            queue_.pop_back();
            share_.Give(pid, account);
            return false;
        }
    }
    return true;
}

void Answers::Work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) {
            break;
        }
        const Command command = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        Answer(command);
        guard.lock();
        share_.Give(command.senderPid, command.senderAccount);
        ++idle_;
        done_.notify_all();
    }
    --threads_;
    done_.notify_all();
}

bool Answers::Drain(Clock::time_point deadline, std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> guard(lock_);
    taking_ = false;
    SetEvent(stopping_);
    if (done_.wait_until(guard, deadline, [this] { return share_.Held() == 0; })) {
        return true;
    }
    std::fprintf(stderr, "the drain time is over: cutting %d running answer(s)\n", share_.Held());
    SetEvent(cut_);
    return done_.wait_for(guard, grace, [this] { return share_.Held() == 0; });
}

void Answers::Answer(const Command& command) {
    // Reported only once the reply pipe is closed: standard error may be a pipe that nobody
    // drains for a while (a stalled journal, a test reading it later), and the caller's
    // answer must not wait on it.
    const std::string report = Deliver(command, peers::ToUtf8(command.replyPipe));
    std::fputs(report.c_str(), stderr);
}

std::string Answers::Deliver(const Command& command, const std::string& name) {
    if (options_.hang) {
        return Line("hanging: no answer on %s\n", name.c_str());
    }
    if (options_.delayMs > 0 && WaitForSingleObject(cut_, options_.delayMs) == WAIT_OBJECT_0) {
        return Line("cut the answer on %s before it began\n", name.c_str());
    }
    // A pipe that is not the sender's is not connected to where the system can tell its
    // owner without a connection: someone who named a genuine run's pipe in a command of their
    // own must not have the service come and go there.
    if (ReplyPipeOwner(command.replyPipe, command.senderAccount) == PipeOwnerVerdict::Other) {
        return Line("refused to answer %s: not served by the command's sender\n", name.c_str());
    }
    // Made before the open: short of descriptors, the answer must fail before it connects,
    // or the caller would take the empty connection for a whole, empty answer.
    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const OwnedHandle pipe(event.Valid()
                               ? OpenReplyPipe(command.replyPipe, options_.replyWaitMs, stopping_)
                               : INVALID_HANDLE_VALUE);
    if (!pipe.Valid()) {
        return Line("could not answer %s, err=%lu\n", name.c_str(),
                    static_cast<unsigned long>(GetLastError()));
    }
    // The sender chooses where the answer goes: only to a pipe of its own account, so that
    // nobody can have the service write into another account's pipe.
    PipeAccount server;
    if (!pipe_PeerAccount(pipe.h, true, server) ||
        !pipe_SameAccount(server, command.senderAccount)) {
        return Line("refused to answer %s: not served by the command's sender\n", name.c_str());
    }
    const std::string_view reply = *command.reply;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.answerMs);
    std::size_t at = 0;
    DWORD err = ERROR_SUCCESS;
    while (at < reply.size()) {
        if (at > 0 && options_.pauseMs > 0 &&
            WaitForSingleObject(cut_, options_.pauseMs) == WAIT_OBJECT_0) {
            err = ERROR_OPERATION_ABORTED;
            break;
        }
        const std::size_t n = NextMessageLength(reply.substr(at), options_.chunk);
        if (!WriteMessage(pipe.h, event.h, cut_, reply.data() + at, static_cast<DWORD>(n),
                          deadline)) {
            err = GetLastError();
            break;
        }
        at += n;
    }
    if (at == reply.size() && options_.dieInMessage) {
        DieInMessage(pipe.h, 4 << 20);
    }
    // The empty message ends the answer: a connection that closes without one and without a
    // byte is no answer to the reader, so an empty list needs it.
    if (at == reply.size() && !WriteMessage(pipe.h, event.h, cut_, reply.data(), 0, deadline)) {
        err = GetLastError();
        return Line("could not end the answer on %s, err=%lu\n", name.c_str(),
                    static_cast<unsigned long>(err));
    }
    if (at == reply.size()) {
        return Line("answered %s (%zu bytes)\n", name.c_str(), reply.size());
    }
    if (err == ERROR_OPERATION_ABORTED) {
        return Line("cut the answer on %s after %zu of %zu bytes: stopping\n", name.c_str(), at,
                    reply.size());
    }
    return Line("could not answer %s after %zu of %zu bytes, err=%lu\n", name.c_str(), at,
                reply.size(), static_cast<unsigned long>(err));
}

} // namespace cmdhandler
