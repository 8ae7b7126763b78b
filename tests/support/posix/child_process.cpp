#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || x.substr(0, x.find('=')) == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const std::string& x : extra) {
        if (x.find('=') != std::string::npos) {
            env.push_back(x);
        }
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    for (std::string& s : strings) {
        ptrs.push_back(s.data());
    }
    ptrs.push_back(nullptr);
    return ptrs;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

} // namespace

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    Check(n > 0, "readlink");
    return std::string(path, static_cast<std::size_t>(n));
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv,
                           std::string stdinData) {
    int in[2], out[2], err[2];
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
          "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env = MergedEnvironment(extraEnv);
    std::vector<char*> argvPtrs = Pointers(argv);
    std::vector<char*> envPtrs = Pointers(env);
    const int rc =
        posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (rc != 0) {
        close(in[1]);
        errno = rc;
        Check(false, "posix_spawn");
    }
    // A child that stops reading must not block the test: write what fits, then close.
    std::signal(SIGPIPE, SIG_IGN);
    const char* p = stdinData.data();
    std::size_t left = stdinData.size();
    while (left > 0) {
        const ssize_t n = write(in[1], p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(in[1]);
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        Kill();
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

bool ChildProcess::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0) {
        return errno == EINTR;
    }
    bool open = false;
    int* fdsOwned[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fdsOwned[i] < 0) {
            continue;
        }
        if (fds[i].revents != 0) {
            char buf[65536];
            const ssize_t got = read(*fdsOwned[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(*fdsOwned[i]);
                *fdsOwned[i] = -1;
                fds[i].fd = -1;
                continue;
            }
        }
        open = true;
    }
    return open;
}

bool ChildProcess::Reaped() {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) {
        return false;
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

void ChildProcess::Linger() {
    usleep(2000);
}

void ChildProcess::Signal(int signalNumber) {
    if (!status_ && pid_ > 0) {
        kill(pid_, signalNumber);
    }
}

void ChildProcess::Kill() {
    if (status_ || pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = 128 + SIGKILL;
}

} // namespace testsupport

namespace testsupport {

namespace {
sigset_t TermSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void BlockStopRequest() {
    const sigset_t set = TermSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
    const sigset_t set = TermSet();
    int sig = 0;
    sigwait(&set, &sig);
}

DefaultBrokenPipeSignal::DefaultBrokenPipeSignal() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}

DefaultBrokenPipeSignal::~DefaultBrokenPipeSignal() {
    std::signal(SIGPIPE, previous_);
}

} // namespace testsupport
