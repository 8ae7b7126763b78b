#include "platform/win32/posix/listen_queues.h"

#include "platform/win32/posix/fd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <vector>

namespace win32_posix {
namespace {

constexpr unsigned kListenState = 10; // TCP_LISTEN, as the kernel reports Unix sockets

std::atomic<bool> g_refused{false};
std::atomic<bool> g_offForTests{false};

// Kept for the thread's life: a waiting client looks often, and a new socket each time costs
// two calls more. Each request has its own sequence number, so whatever an earlier look left
// unread is told apart and skipped.
thread_local UniqueFd t_diag;
thread_local std::uint32_t t_sequence = 0;

std::optional<std::map<std::uint64_t, std::uint32_t>> ReadQueueLengths(const UniqueFd& fd) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = ++t_sequence;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1u << kListenState;
    message.request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_RQLEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), &message, sizeof message, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }

    std::map<std::uint64_t, std::uint32_t> queues;
    std::vector<char> buffer(32768);
    for (;;) {
        const long n = ReadRetry(fd.get(), buffer.data(), buffer.size());
        if (n <= 0) {
            return std::nullopt;
        }
        auto* h = reinterpret_cast<nlmsghdr*>(buffer.data());
        auto left = static_cast<unsigned>(n);
        for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != message.header.nlmsg_seq) {
                continue;
            }
            if (h->nlmsg_type == NLMSG_DONE) {
                return queues;
            }
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                return std::nullopt;
            }
            const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            auto attrLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            std::optional<std::uint64_t> inode;
            std::optional<std::uint32_t> queued;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(diag) + 1);
                 RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
                if (a->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(a) >= sizeof(unix_diag_vfs)) {
                    unix_diag_vfs vfs;
                    std::memcpy(&vfs, RTA_DATA(a), sizeof vfs);
                    inode = vfs.udiag_vfs_ino;
                } else if (a->rta_type == UNIX_DIAG_RQLEN &&
                           RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen)) {
                    unix_diag_rqlen rq;
                    std::memcpy(&rq, RTA_DATA(a), sizeof rq);
                    queued = rq.udiag_rqueue;
                }
            }
            if (inode && queued) {
                queues[*inode] = *queued;
            }
        }
    }
}

} // namespace

std::optional<std::map<std::uint64_t, std::uint32_t>> ListeningQueueLengths() {
    if (g_offForTests) {
        return std::nullopt;
    }
    if (!t_diag) {
        t_diag.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    }
    auto queues = t_diag ? ReadQueueLengths(t_diag) : std::nullopt;
    if (!queues) {
        t_diag.reset();
        g_refused = true;
    }
    return queues;
}

bool ListeningQueuesKnown() {
    return !g_refused && !g_offForTests;
}

} // namespace win32_posix

namespace win32_test {

void DisableSocketDiagnostics(bool off) {
    win32_posix::g_offForTests = off;
}

} // namespace win32_test
