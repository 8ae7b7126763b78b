#include <gtest/gtest.h>

#include "peers/logserver/fair_share.h"

namespace {

using logserver::FairShare;
using logserver::Sender;

// How many of `count` records sent at `nowMs` the sender may store.
int Admitted(FairShare& share, const Sender& sender, int count, std::uint64_t nowMs) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) {
        admitted += share.Admit(sender, nowMs) ? 1 : 0;
    }
    return admitted;
}

TEST(FairShare, AProcessGetsItsBurstThenItsRate) {
    FairShare share({10, 5}, {1000, 1000});
    const Sender flood{100, "S-1-22-1-1001"};
    EXPECT_EQ(Admitted(share, flood, 50, 1000), 10);
    EXPECT_EQ(Admitted(share, flood, 50, 1200), 1);  // 0.2 s at 5 a second
    EXPECT_EQ(Admitted(share, flood, 50, 3200), 10); // never more than the burst
    // Another process, of the same account or of another, has a bucket of its own.
    EXPECT_EQ(Admitted(share, {101, "S-1-22-1-1001"}, 50, 3200), 10);
    EXPECT_EQ(Admitted(share, {100, "S-1-22-1-1002"}, 50, 3200), 10);
}

// Many processes of one account share its bucket: forking does not buy a larger share, and
// other accounts keep theirs.
TEST(FairShare, AnAccountsProcessesShareItsBucket) {
    FairShare share({10, 5}, {25, 10});
    int admitted = 0;
    for (std::uint32_t pid = 1; pid <= 10; ++pid) {
        admitted += Admitted(share, {pid, "S-1-22-1-1001"}, 10, 1000);
    }
    EXPECT_EQ(admitted, 25);
    EXPECT_EQ(Admitted(share, {11, "S-1-22-1-1001"}, 10, 2000), 10);
    EXPECT_EQ(Admitted(share, {12, "S-1-22-1-33"}, 10, 2000), 10);
    // An account the system could not name is one more sender, not a free pass.
    EXPECT_EQ(Admitted(share, {0, ""}, 100, 2000), 10);
}

TEST(FairShare, QuietSendersAreForgotten) {
    FairShare share({10, 5}, {100, 50});
    for (std::uint32_t pid = 1; pid <= 100; ++pid) {
        share.Admit({pid, "S-1-22-1-1001"}, 1000);
    }
    EXPECT_EQ(share.Tracked(), 101u);
    // Past the time a bucket takes to fill up again, the next record sweeps them away.
    share.Admit({1, "S-1-22-1-1002"}, 10000);
    EXPECT_EQ(share.Tracked(), 2u);
}

} // namespace
