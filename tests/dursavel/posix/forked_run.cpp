// The child is a fork of the test process: the body runs where the test left off.
#include "tests/dursavel/forked_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace contest {
namespace {

// The longest a child may run; past it the parent kills it, and exitCode becomes 128 plus
// SIGKILL's number.
constexpr auto kChildLimit = std::chrono::seconds(30);

// The last argument to setenv is 1, so an inherited value is overwritten; an empty optional
// removes the variable, so the child never sees the test process's own value.
void SetOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Runs on its own thread while RunForked drains the child's output, and closes fd at the end so
// the child's standard input reaches end of file.
void WriteAll(int fd, const std::string& data) {
    // A child that stops reading early must not kill the test with SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Only this thread blocks SIGPIPE, so a write to a child that has stopped reading fails
    // instead of raising the signal, and the loop ends.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

ForkedRun RunForked(const CgiVariables& env, const std::string& stdinData,
                    const std::function<void()>& body) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    // Buffers are emptied before the fork, so text buffered earlier is not written twice, once by
    // each process.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The child keeps only descriptors 0, 1 and 2; if it kept in[1] open, its standard input
        // would never reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        SetOrUnset("GATEWAY_INTERFACE", env.gatewayInterface);
        SetOrUnset("REQUEST_METHOD", env.requestMethod);
        SetOrUnset("QUERY_STRING", env.queryString);
        SetOrUnset("CONTENT_LENGTH", env.contentLength);
        SetOrUnset("CONTENT_TYPE", env.contentType);
        int code = 0;
        try {
            body();
        } catch (...) {
            code = 70;
        }
        // Flushed by hand because _exit skips the stream cleanup that exit would run, and output
        // still in a buffer would be lost.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ForkedRun run;
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    // Input is written while the loop below reads output, so neither side can stall on a full
    // pipe.
    std::thread writer(WriteAll, in[1], stdinData);

    const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 100 ms each time, so the deadline is checked again even while the child is
        // silent.
        if (::poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // A read of 0 (end of file) or an error closes that stream and counts it as done.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // A stream that is still open means the loop stopped at the deadline.
    if (open > 0) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Joined after waitpid: by then the child is gone, so any blocked write fails and the thread
    // returns.
    writer.join();
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    // A status that is neither an exit nor a signal leaves exitCode at -1.
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.exitCode = 128 + WTERMSIG(status);
    }
    return run;
}

} // namespace contest
