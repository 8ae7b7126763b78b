// The id a process has in its own PID namespace, read from its status as /proc shows it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "peers/common/pid_namespace.h"
#include "peers/logserver/own_pid_memory.h"

namespace {

TEST(OwnPid, IsTheLastIdOfTheNsPidLineWhenItsFirstIsTheOneWeSee) {
    struct Case {
        const char* what;
        const char* status;
        std::uint32_t pid;
        std::uint32_t own;
    };
    for (const Case& c : {
             Case{"our namespace", "Name:\tx\nPid:\t4242\nNSpid:\t4242\nUid:\t0\n", 4242, 4242},
             Case{"a namespace of its own", "Pid:\t4242\nNSpid:\t4242\t1\n", 4242, 1},
             Case{"nested twice", "NSpid:\t4242\t17\t3\nNSpgid:\t4242\n", 4242, 3},
             Case{"the line last, without its line feed", "Pid:\t9\nNSpid:\t9\t2", 9, 2},
             Case{"a view of another namespace", "Pid:\t7\nNSpid:\t7\t1\n", 4242, 0},
             Case{"no NSpid line (an old kernel)", "Pid:\t4242\nPPid:\t1\n", 4242, 0},
             Case{"NSpgid is not NSpid", "NSpgid:\t4242\t1\n", 4242, 0},
             Case{"not a number", "NSpid:\t4242\tx\n", 4242, 0},
             Case{"a number and more", "NSpid:\t4242\t1x\n", 4242, 0},
             Case{"an empty line", "NSpid:\n", 4242, 0},
             Case{"nothing at all", "", 4242, 0},
         }) {
        EXPECT_EQ(peers::OwnPidFromStatus(c.status, c.pid), c.own) << c.what;
    }
}

// A sender whose own id could be read once is known by it a little while after it ended; not
// under another account, not long after, and never for a sender without an id.
TEST(OwnPidMemory, KnowsASenderThatEndedByTheIdItHad) {
    logserver::OwnPidMemory memory;
    const auto own = [&](std::uint32_t pid, const char* sid, std::uint32_t read, std::uint64_t at) {
        return memory.Complete({pid, sid, read}, at).ownPid;
    };
    EXPECT_EQ(own(5000, "S-1-22-1-33", 0, 1000), 0u); // never read
    EXPECT_EQ(own(5000, "S-1-22-1-33", 1, 1000), 1u);
    EXPECT_EQ(own(5000, "S-1-22-1-33", 0, 1500), 1u); // gone now
    EXPECT_EQ(own(5000, "S-1-22-1-1001", 0, 1500), 0u);
    EXPECT_EQ(own(5001, "S-1-22-1-33", 0, 1500), 0u);
    EXPECT_EQ(own(0, "", 0, 1500), 0u);
    EXPECT_EQ(own(5000, "S-1-22-1-33", 7, 2000), 7u); // read again: the newer one counts
    EXPECT_EQ(own(5000, "S-1-22-1-33", 0, 2500), 7u);
    EXPECT_EQ(own(5000, "S-1-22-1-33", 0, 12000), 0u);
    EXPECT_EQ(memory.Remembered(), 0u);
}

#ifndef _WIN32
TEST(OwnPid, OfThisProcessIsItsOwnIdAndOfNoProcessNothing) {
    EXPECT_EQ(peers::OwnPid(static_cast<std::uint32_t>(getpid())),
              static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(peers::OwnPid(0), 0u);
    EXPECT_EQ(peers::OwnPid(4194305), 0u); // above the kernel's largest pid
}
#endif

} // namespace
