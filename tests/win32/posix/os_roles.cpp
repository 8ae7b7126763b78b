// Roles only POSIX has: another user, the process's descriptors, the kernel's ids.
#include "tests/win32/peer_roles.h"

#include "platform/win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <string>
#include <unistd.h>

namespace peer {
namespace {

// as-user UID GID ROLE...: drops to another user, then plays ROLE.
int AsUser(const std::vector<std::string>& args) {
    const auto uid = static_cast<uid_t>(std::stoul(args.at(1)));
    const auto gid = static_cast<gid_t>(std::stoul(args.at(2)));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::printf("error setuid\n");
        return 1;
    }
    return Run(std::vector<std::string>(args.begin() + 3, args.end()));
}

// fds: how many sockets, event, timer and endpoint-file descriptors this process holds
// (whatever else the test runner passes down is not the layer's).
int Fds() {
    int count = 0;
    const char* dir = std::getenv("KESTRANE_PIPE_DIR");
    DIR* d = opendir("/proc/self/fd");
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) {
            continue;
        }
        char link[512] = {};
        readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), link, sizeof link - 1);
        const std::string target = link;
        if (target.rfind("socket:", 0) == 0 || target.rfind("anon_inode:", 0) == 0 ||
            (dir != nullptr && target.rfind(dir, 0) == 0)) {
            std::fprintf(stderr, "inherited %s %s\n", e->d_name, link);
            ++count;
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    std::printf("fds %d\n", count);
    return 0;
}

// ids: this process's and thread's ids as the layer reports them.
int Ids() {
    std::printf("ids %u %u %d\n", GetCurrentProcessId(), GetCurrentThreadId(),
                static_cast<int>(getpid()));
    return 0;
}

} // namespace

int RunOsRole(const std::vector<std::string>& args) {
    const std::string& role = args.at(0);
    if (role == "as-user") {
        return AsUser(args);
    }
    if (role == "fds") {
        return Fds();
    }
    if (role == "ids") {
        return Ids();
    }
    return 2;
}

} // namespace peer
