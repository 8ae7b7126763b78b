/*
 * Runs one program under posix_spawn with standard input and standard error on /dev/null and
 * standard output on a pipe. It reads the pipe to its end and then reaps the child. A single
 * deadline, start plus the bound, covers both the reading and the wait for exit. ExitsBy watches a
 * pidfd for the time left, and a child still running at the deadline gets SIGKILL before it is
 * reaped. The wall time runs from just before the spawn to after the reap.
 */
#include "bench/e2e/timed_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into the strings' buffers, so the strings must outlive them and stay
// unchanged. The trailing nullptr ends the array, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended oddly";
}

// True when the process has ended by the deadline (or when that cannot be watched, in which
// case the caller's blocking wait follows).
bool ExitsBy(pid_t pid, Clock::time_point deadline) {
    // If no pidfd can be had, this returns true and the caller's waitpid blocks without a bound.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return true;
    }
    int ready = 0;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{pidfd, POLLIN, 0};
        // The pidfd becomes readable when the process ends. A deadline already past is clamped to
        // 0, so poll checks once; on EINTR the time left is computed again. Any result other than
        // 0, including an error, counts as ended.
        ready = poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    return ready != 0;
}

} // namespace

TimedRun RunTimed(const std::string& program, const std::vector<std::string>& env,
                  std::chrono::milliseconds bound) {
    return RunTimed(std::vector<std::string>{program}, env, bound);
}

TimedRun RunTimed(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  std::chrono::milliseconds bound) {
    const std::string& program = args.front();
    TimedRun run;
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child except for the write end that dup2 places on
    // its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.error = std::string("pipe2: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Copies are made because Pointers needs writable buffers.
    std::vector<std::string> argv = args;
    std::vector<std::string> envCopy = env;
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(envCopy);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + bound;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                               envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed here; while it stays open, read never reports the end
    // of the output.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        run.error = "posix_spawn " + program + ": " + std::strerror(rc);
        return run;
    }

    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The loop ends on the deadline, on a poll error, on a read error, or at the end of the
        // output. Only the deadline, or a poll timeout, marks the run as timed out.
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the end of the output
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // A program may close its output and still run: the wait for its end is bounded too.
    if (!timedOut && !ExitsBy(pid, deadline)) {
        timedOut = true;
    }
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    // The child is always reaped, also after SIGKILL, and the wait is retried when a signal
    // interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.wall = Clock::now() - start;

    // A timeout takes precedence, so a killed child is reported as overrunning the bound rather
    // than as killed by signal 9.
    if (timedOut) {
        run.error = program + " still ran after " + std::to_string(bound.count()) + " ms";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.error = program + ": " + Describe(status);
    } else {
        run.ok = true;
    }
    return run;
}
