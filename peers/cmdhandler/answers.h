// The service's answers: each on a thread of its own, so a slow answer holds up no other
// command, from a bounded pool shared fairly among the senders (see fair_share.h), and
// drained on stop. The threads are kept and given the next command: starting a thread for
// every command would put its cost on every caller's run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "peers/cmdhandler/fair_share.h"
#include "pipe/pipe_Account.h"
#include "platform/win32/win32.h"

namespace cmdhandler {

struct AnswerOptions {
    int maxAnswers = 32;
    DWORD chunk = 1024;       // the most bytes of whole lines a message holds
    DWORD replyWaitMs = 1000; // a caller arms its reply pipe before it sends the command
    DWORD answerMs = 60000;   // once connected, what a caller's whole run gets
    // Misbehaviours for tests.
    bool hang = false;
    unsigned delayMs = 0;
    unsigned pauseMs = 0;
    bool dieInMessage = false;
};

struct Command {
    std::u16string replyPipe;
    DWORD senderPid = 0;
    PipeAccount senderAccount;
    std::shared_ptr<const std::string> reply; // UTF-16LE, one name a line
};

class Answers {
public:
    explicit Answers(const AnswerOptions& options);
    ~Answers();
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    // False, and reported, when the command is refused: the sender is unknown or over its
    // share, the pool is full, no thread is to be had, or the service is stopping.
    bool Start(Command command);

    // Takes no more commands. Answers still waiting for their reply pipe give up at once;
    // those under way may finish until `deadline`, when they are cut (each cut one is
    // reported). True when every answer ended by then; false when some had to be cut and
    // were still ending `grace` later, so their threads still use this object.
    bool Drain(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds grace);

private:
    void Work(); // a kept thread: answers queued commands until the object goes
    void Answer(const Command& command);
    // Writes the reply and closes the reply pipe; returns what to report.
    std::string Deliver(const Command& command, const std::string& name);

    const AnswerOptions options_;
    HANDLE stopping_; // manual-reset events: set once Drain starts, and when it cuts
    HANDLE cut_;
    std::mutex lock_;
    std::condition_variable done_;
    std::condition_variable work_;
    std::deque<Command> queue_;
    int threads_ = 0; // kept threads, busy or idle
    int idle_ = 0;
    bool closing_ = false;
    FairShare share_;
    bool taking_ = true;
};

} // namespace cmdhandler
