#include "tests/peers/journal_catcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"

namespace peers_test {

namespace {

using namespace std::chrono_literals;

int Fail(const char* what) {
    std::printf("failed: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// One entry, as "dgram"/"memfd" header and bytes; empty when none came within 10 s.
std::string Receive(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) {
        return {};
    }
    std::vector<char> buffer(4 * 1024 * 1024);
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) {
        return {};
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return "dgram " + std::to_string(n) + "\n" +
               std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    int passed = -1;
    std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
    struct stat st {};
    ::fstat(passed, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(passed, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const int seals = ::fcntl(passed, F_GET_SEALS);
    ::close(passed);
    return "memfd " + std::to_string(seals) + " " + std::to_string(bytes.size()) + "\n" + bytes;
}

} // namespace

int CatchJournal(int entries, bool byStream) {
    if (::unshare(CLONE_NEWNS) != 0) {
        return Fail("unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail("making / private");
    }
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
        ::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0) {
        return Fail("a private /run");
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Fail("binding the journal socket");
    }
    const std::string logserver = std::string(PELLORIN_BIN_DIR) + "/logserver";
    // As systemd starts a service whose output goes to the journal: JOURNAL_STREAM names the
    // device and inode of its standard output, and no option says where records go.
    testsupport::ChildProcess server(
        byStream ? std::vector<std::string>{"/bin/sh", "-c",
                                            "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) "
                                            "exec \"$0\"",
                                            logserver}
                 : std::vector<std::string>{logserver, "--journal"});
    const auto line = server.ReadLine(10s);
    if (!line || !line->starts_with("listening")) {
        std::printf("failed: logserver: %s\n", server.Stderr().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string caught;
    for (int i = 0; i < entries; ++i) {
        const std::string entry = Receive(fd);
        if (entry.empty()) {
            break;
        }
        caught += entry;
    }
    server.Signal(SIGTERM);
    const auto status = server.Wait(10s);
    std::fwrite(caught.data(), 1, caught.size(), stdout);
    std::printf("exit %d\n", status.value_or(-1));
    std::fprintf(stderr, "%s", server.Stderr().c_str());
    return 0;
}

} // namespace peers_test
