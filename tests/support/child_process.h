// A real child process for tests: started with arguments (and optional extra environment),
// its standard input fed and its standard output and error captured.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <csignal>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The running test binary, so a test can start itself again in a peer's role.
std::string SelfPath();

class ChildProcess {
public:
    // argv[0] is the program path. extraEnv entries are "NAME=value" added to (or replacing
    // in) the parent's environment; a bare "NAME" removes the variable. stdinData is written
    // to the child's standard input, which is then closed.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {},
                 std::string stdinData = {});
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output up to and including the next line feed; nullopt at the end or
    // after the time-out.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    // Waits for the child to end, collecting all of its output. nullopt on time-out (the
    // child is then killed). Exit code, or 128 + signal number.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    // SIGTERM or SIGINT asks the child to stop (on Windows through its stop event, see
    // StopRequest below); SIGKILL kills it.
    void Signal(int signalNumber);
    void Kill();

    const std::string& Stdout() const { return out_; }
    const std::string& Stderr() const { return err_; }
    pid_t Pid() const { return pid_; }

private:
    bool Pump(std::chrono::milliseconds timeout); // one poll round; false when nothing is left
    bool Reaped();  // true once the child has ended; its status is then in status_
    void Linger();  // a moment's pause while an ending child has closed its output

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::size_t lineStart_ = 0;
    std::optional<int> status_;
    void* process_ = nullptr; // Windows: the process handle
};

// The child's side of Signal(SIGTERM): BlockStopRequest before starting threads, then
// WaitForStopRequest blocks until the parent asks.
void BlockStopRequest();
void WaitForStopRequest();

// While it lives, writing to a pipe nobody reads ends the process, as SIGPIPE does by
// default on POSIX; Windows has no such signal and nothing changes there.
class DefaultBrokenPipeSignal {
public:
    DefaultBrokenPipeSignal();
    ~DefaultBrokenPipeSignal();
    DefaultBrokenPipeSignal(const DefaultBrokenPipeSignal&) = delete;
    DefaultBrokenPipeSignal& operator=(const DefaultBrokenPipeSignal&) = delete;

private:
    void (*previous_)(int) = nullptr;
};

} // namespace testsupport
