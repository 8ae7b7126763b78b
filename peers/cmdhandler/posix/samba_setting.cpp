#include "peers/cmdhandler/posix/samba_setting.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cmdhandler {

namespace {

constexpr const char* kTestparm = "/usr/bin/testparm";
constexpr auto kPatience = std::chrono::seconds(5);

} // namespace

std::optional<std::string> SambaSetting(const std::string& parameter, std::string& why) {
    if (access(kTestparm, X_OK) != 0) {
        why = std::string(kTestparm) + " is missing (Debian's samba-common-bin)";
        return std::nullopt;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("cannot run testparm: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string option = "--parameter-name=" + parameter;
    std::vector<char*> argv = {const_cast<char*>("testparm"), const_cast<char*>("-s"),
                               const_cast<char*>(option.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kTestparm, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        why = std::string("cannot run testparm: ") + std::strerror(spawned);
        return std::nullopt;
    }
    std::string text;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : -1;
        if (n <= 0) {
            timedOut = ready == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        why = "testparm gave no answer within " + std::to_string(kPatience.count()) + " s";
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "testparm failed (is smb.conf readable?)";
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace cmdhandler
