// The log-server gate: ten traces dropped blind after a failure, then a clock check on the
// 11th that lets the route on again only after more than 5000 ms.
#include "platform/win32/test_hooks.h"
#include "tests/debug/trace_fixture.h"

namespace {

class DbgGate : public TraceFixture {
protected:
    // The state right after a failed send at `failTick`.
    static void RouteFailedAt(DWORD failTick) {
        g_bLogServerOn = 0;
        g_nGateCalls = 0;
        g_dwLastFailTick = failTick;
    }
};

TEST_F(DbgGate, OpenRouteAllowsAndCountsNothing) {
    win32_test::SetTickCount(123);
    for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(dbg_LogServerGate());
    }
    EXPECT_EQ(g_nGateCalls, 0);
    EXPECT_EQ(g_bLogServerOn, 1);
}

TEST_F(DbgGate, EleventhCallChecksTheClockAcrossTheWrap) {
    struct Case {
        const char* name;
        DWORD failTick;
        DWORD checkTick;
        bool allowed;
    };
    const Case cases[] = {
        {"4999 ms", 1000, 5999, false},
        {"exactly 5000 ms", 1000, 6000, false},
        {"5001 ms", 1000, 6001, true},
        {"wrapped: 5296 ms", 4294967000u, 5000, true},
        {"wrapped: exactly 5000 ms", 4294967000u, 4704, false},
        {"wrapped: 5001 ms", 4294967000u, 4705, true},
        {"no time at all", 77, 77, false},
    };
    for (const Case& c : cases) {
        RouteFailedAt(c.failTick);
        // A clock that would allow: the first ten calls must not look at it.
        win32_test::SetTickCount(c.failTick + 100000);
        for (int i = 1; i <= 10; ++i) {
            EXPECT_FALSE(dbg_LogServerGate()) << c.name << " call " << i;
            EXPECT_EQ(g_nGateCalls, i) << c.name;
        }
        win32_test::SetTickCount(c.checkTick);
        EXPECT_EQ(dbg_LogServerGate(), c.allowed) << c.name;
        EXPECT_EQ(g_nGateCalls, 0) << c.name;
        EXPECT_EQ(g_bLogServerOn, c.allowed ? 1 : 0) << c.name;
    }
}

TEST_F(DbgGate, RefusedCheckStartsTheCountAgain) {
    RouteFailedAt(1000);
    win32_test::SetTickCount(3000);
    for (int i = 0; i < 11; ++i) {
        EXPECT_FALSE(dbg_LogServerGate());
    }
    // Time passes, but the next ten calls are again dropped without a look.
    win32_test::SetTickCount(9000);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(dbg_LogServerGate()) << i;
    }
    EXPECT_TRUE(dbg_LogServerGate());
    EXPECT_EQ(g_bLogServerOn, 1);
}

} // namespace
