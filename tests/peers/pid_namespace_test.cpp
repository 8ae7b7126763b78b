// The id a process has in its own PID namespace, read from its status as /proc shows it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "peers/common/pid_namespace.h"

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

#ifndef _WIN32
TEST(OwnPid, OfThisProcessIsItsOwnIdAndOfNoProcessNothing) {
    EXPECT_EQ(peers::OwnPid(static_cast<std::uint32_t>(getpid())),
              static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(peers::OwnPid(0), 0u);
    EXPECT_EQ(peers::OwnPid(4194305), 0u); // above the kernel's largest pid
}
#endif

} // namespace
