#include <gtest/gtest.h>

#include "peers/common/event_share.h"
#include "peers/common/service_events.h"

namespace {

using peers::EventShare;

// How many of `count` events at `nowMs` may be logged.
int Logged(EventShare& share, int count, std::uint64_t nowMs) {
    int logged = 0;
    for (int i = 0; i < count; ++i) {
        logged += share.Admit(nowMs).log ? 1 : 0;
    }
    return logged;
}

// The Application log's share: ten at once, then one a minute, never more than ten saved up.
TEST(EventShare, ABurstThenOneAMinute) {
    struct Step {
        std::uint64_t atMs;
        int sent;
        int logged;
    };
    EventShare share(10, 60000);
    for (const Step& step : {Step{1000, 50, 10}, Step{30000, 5, 0}, Step{61000, 5, 1},
                             Step{61001, 5, 0}, Step{3600000, 50, 10}}) {
        EXPECT_EQ(Logged(share, step.sent, step.atMs), step.logged) << "at " << step.atMs;
    }
}

// Calls every few milliseconds still earn their minute: no fraction of an event is lost.
TEST(EventShare, FrequentCallsStillRefill) {
    EventShare share(1, 60000);
    int logged = 0;
    for (std::uint64_t now = 0; now <= 121000; now += 7) {
        logged += share.Admit(now).log ? 1 : 0;
    }
    EXPECT_EQ(logged, 3); // at 0, about 60 s and about 120 s
}

// The event that passes after a quiet spell says how many were held back, once.
TEST(EventShare, TheNextLoggedEventCarriesTheCountHeldBack) {
    EventShare share(1, 60000);
    EXPECT_EQ(share.Admit(0).heldBack, 0UL);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(share.Admit(1000).log);
    }
    EXPECT_EQ(share.HeldBack(), 7UL);
    const EventShare::Verdict next = share.Admit(61000);
    EXPECT_TRUE(next.log);
    EXPECT_EQ(next.heldBack, 7UL);
    EXPECT_EQ(share.HeldBack(), 0UL);
}

// Only what records cause is shared out; a service's own changes of state always go through.
TEST(EventShare, OnlyRecordEventsAreShared) {
    using peers::ServiceEvent;
    for (ServiceEvent event : {ServiceEvent::RecordNotStored, ServiceEvent::RecordsRefused,
                               ServiceEvent::RecordForged, ServiceEvent::RunFailed}) {
        EXPECT_TRUE(peers::IsRecordEvent(event));
    }
    for (ServiceEvent event : {ServiceEvent::Listening, ServiceEvent::Stopped,
                               ServiceEvent::StoppedBadly, ServiceEvent::Serving,
                               ServiceEvent::RefreshFailing, ServiceEvent::NoList,
                               ServiceEvent::Withdrawn, ServiceEvent::CannotServe,
                               ServiceEvent::CannotOpen}) {
        EXPECT_FALSE(peers::IsRecordEvent(event));
    }
}

} // namespace
