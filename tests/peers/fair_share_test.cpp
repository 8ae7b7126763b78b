#include <gtest/gtest.h>

#include "peers/logserver/fair_share.h"

namespace {

using logserver::FairShare;
using logserver::Sender;

constexpr logserver::Rate kBytesGalore{1e9, 1e9};

// How many of `count` records of `bytes` each sent at `nowMs` the sender may store.
int Admitted(FairShare& share, const Sender& sender, int count, std::uint64_t nowMs,
             std::size_t bytes = 200) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) {
        admitted += share.Admit(sender, bytes, nowMs) ? 1 : 0;
    }
    return admitted;
}

TEST(FairShare, AProcessGetsItsBurstThenItsRate) {
    FairShare share({10, 5}, {1000, 1000}, kBytesGalore);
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
    FairShare share({10, 5}, {25, 10}, kBytesGalore);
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

// Large records run out an account's bytes long before its count: a fresh process for every
// record (each with a full bucket of records) gets no more bytes through.
TEST(FairShare, AnAccountsBytesBoundLargeRecordsWhateverTheirCount) {
    FairShare share({60, 20}, {6000, 1200}, {1000, 500});
    const auto forked = [&](std::uint32_t firstPid, std::uint64_t nowMs) {
        int admitted = 0;
        for (std::uint32_t pid = firstPid; pid < firstPid + 50; ++pid) {
            admitted += Admitted(share, {pid, "S-1-22-1-1001"}, 1, nowMs, 300);
        }
        return admitted;
    };
    EXPECT_EQ(forked(1, 1000), 3);    // 900 of the 1,000 bytes at once
    EXPECT_EQ(forked(100, 1500), 1);  // 100 left + 250 in 0.5 s: one more of 300
    EXPECT_EQ(forked(200, 11500), 3); // never more than the burst, however long it waited
    // A record larger than the whole burst is never stored, and takes nothing.
    EXPECT_EQ(Admitted(share, {300, "S-1-22-1-1001"}, 1, 20000, 1001), 0);
    EXPECT_EQ(Admitted(share, {300, "S-1-22-1-1001"}, 1, 20000, 1000), 1);
    // Other accounts keep their bytes.
    EXPECT_EQ(Admitted(share, {400, "S-1-22-1-33"}, 5, 20000, 300), 3);
}

// What is written in an account's name besides its records (reports of its bad ones) comes
// out of the same bytes.
TEST(FairShare, SpendingTakesFromTheAccountsBytes) {
    FairShare share({60, 20}, {6000, 1200}, {1000, 100});
    EXPECT_TRUE(share.Spend("S-1-22-1-1001", 800, 1000));
    EXPECT_FALSE(share.Spend("S-1-22-1-1001", 300, 1000));
    EXPECT_EQ(Admitted(share, {1, "S-1-22-1-1001"}, 5, 1000, 100), 2);
    EXPECT_TRUE(share.Spend("S-1-22-1-1001", 100, 2000)); // 100 a second
    EXPECT_TRUE(share.Spend("S-1-22-1-33", 1000, 2000));
}

TEST(FairShare, QuietSendersAreForgotten) {
    FairShare share({10, 5}, {100, 50}, {10000, 2000});
    for (std::uint32_t pid = 1; pid <= 100; ++pid) {
        share.Admit({pid, "S-1-22-1-1001"}, 200, 1000);
    }
    EXPECT_EQ(share.Tracked(), 101u);
    // Past the time a bucket takes to fill up again, the next record sweeps them away.
    share.Admit({1, "S-1-22-1-1002"}, 200, 10000);
    EXPECT_EQ(share.Tracked(), 2u);
    // An account whose bytes are not back yet is remembered, or a flood could start afresh.
    share.Spend("S-1-22-1-1003", 10000, 12000);
    share.Admit({1, "S-1-22-1-1002"}, 200, 16000);
    EXPECT_EQ(share.Tracked(), 3u);
}

} // namespace
