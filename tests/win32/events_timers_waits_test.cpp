// Events, waitable timers and the waits over them.
#include "platform/win32/win32.h"
#include "tests/support/wine.h"
#include "tests/win32/pipe_fixture.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using win32test::Handle;
using Clock = std::chrono::steady_clock;

// The milliseconds are truncated, so a timer due in 30 ms can read 29. That is why the due-time
// checks allow one millisecond less.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct EventCase {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    DWORD firstWait;  // result of the first 0-ms wait
    DWORD secondWait; // and of the one right after it
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventStates : public ::testing::TestWithParam<EventCase> {};

// The two 0-ms waits show the initial state and whether a satisfied wait consumes it. For AutoSet,
// the first wait returns WAIT_OBJECT_0 and resets the event, so the second times out.
TEST_P(EventStates, InitialStateAndResetKind) {
    const EventCase& c = GetParam();
    Handle e(CreateEventW(nullptr, c.manualReset, c.initialState, nullptr));
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), c.secondWait);
    // Set and reset work the same way on every kind.
    ASSERT_TRUE(SetEvent(e.get()));
    ASSERT_TRUE(SetEvent(e.get())); // setting twice is still one signal
    // One reset clears the event after two sets, which shows that sets do not add up like a count.
    ASSERT_TRUE(ResetEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
    // The wait just before this one consumed an auto-reset signal but left a manual-reset one in
    // place.
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventStates,
    ::testing::Values(EventCase{"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Events, SameNameOpensTheSameObject) {
    Handle first(CreateEventW(nullptr, TRUE, FALSE, u"PIPE_OBJ_LOCAL_EVENT_1"));
    ASSERT_TRUE(first.valid());
    // After a successful create, the last error tells whether the name was new: ERROR_SUCCESS
    // means a fresh object.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Reset kind and initial state of a second create are ignored: it is the same event.
    Handle second(CreateEventW(nullptr, FALSE, TRUE, u"PIPE_OBJ_LOCAL_EVENT_1"));
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Each create returns its own handle value, yet the waits through second see the state set
    // through first.
    EXPECT_NE(first.get(), second.get());
    // The second create asked for signalled, but the event stays clear, because the first create's
    // initial FALSE holds.
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
    SetEvent(first.get());
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0); // still manual reset

    Handle other(CreateEventW(nullptr, TRUE, FALSE, u"PIPE_OBJ_LOCAL_EVENT_2"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(other.get(), 0), WAIT_TIMEOUT);

    // A timer cannot take an event's name.
    EXPECT_EQ(CreateWaitableTimerW(nullptr, TRUE, u"PIPE_OBJ_LOCAL_EVENT_1"), nullptr);
    // A name taken by an object of another kind fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Events, NameIsFreedWithItsLastHandle) {
    Handle first(CreateEventW(nullptr, TRUE, TRUE, u"short-lived"));
    first.Close();
    // The only handle is already closed, so this create makes a new event: its FALSE initial state
    // applies, not the signalled state of the closed one.
    Handle again(CreateEventW(nullptr, TRUE, FALSE, u"short-lived"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_TIMEOUT);
}

TEST(Timers, ManualResetFiresAfterRelativeDueTimeAndStaysSignalled) {
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(t.valid());
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT); // never set: not signalled
    const LARGE_INTEGER due{.QuadPart = -30 * 10000LL};                   // 30 ms in 100-ns units
    const auto start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(t.get(), &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
    // 5000 ms is only an upper bound. The elapsed-time check below is what tests the due time.
    EXPECT_EQ(WaitForSingleObject(t.get(), 5000), WAIT_OBJECT_0);
    EXPECT_GE(MsSince(start), 29);
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
    // Setting it again clears the signal until the new due time.
    const LARGE_INTEGER later{.QuadPart = -10000 * 10000LL};
    ASSERT_TRUE(SetWaitableTimer(t.get(), &later, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
}

// A timer set again takes the new due time, later or sooner, also for a thread already
// waiting on it; it never fires at the time it was set for before.
struct DueCase {
    const char* name;
    BOOL manualReset;
    // The first and second due times are relative, in milliseconds.
    long long firstMs;
    long long secondMs;
    bool fromAnotherThread; // the second Set comes while a wait is under way
};

void PrintTo(const DueCase& c, std::ostream* os) {
    *os << c.name;
}

class SetAgain : public ::testing::TestWithParam<DueCase> {};

TEST_P(SetAgain, TheLastDueTimeHolds) {
    const DueCase& c = GetParam();
    Handle t(CreateWaitableTimerW(nullptr, c.manualReset, nullptr));
    ASSERT_TRUE(t.valid());
    // A negative value means relative, and multiplying by 10000 converts milliseconds to 100-ns
    // units.
    const LARGE_INTEGER first{.QuadPart = -c.firstMs * 10000LL};
    const LARGE_INTEGER second{.QuadPart = -c.secondMs * 10000LL};
    // firstAt is taken before the first Set, so setAt - firstAt measures how far the second Set
    // lagged.
    const Clock::time_point firstAt = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(t.get(), &first, 0, nullptr, nullptr, FALSE));
    Clock::time_point setAt{}; // of the second Set; read only after the setter is joined
    std::thread setter;
    if (c.fromAnotherThread) {
        // The 10-ms sleep lets the main thread get inside its wait before the timer is set again.
        // The result is not asserted on this thread.
        setter = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            setAt = Clock::now();
            SetWaitableTimer(t.get(), &second, 0, nullptr, nullptr, FALSE);
        });
    } else {
        setAt = Clock::now();
        ASSERT_TRUE(SetWaitableTimer(t.get(), &second, 0, nullptr, nullptr, FALSE));
    }
    const DWORD result = WaitForSingleObject(t.get(), 10000);
    const Clock::time_point returnedAt = Clock::now();
    if (setter.joinable()) {
        setter.join();
    }
    // If the second Set came only after the first due time, the timer could rightly have fired for
    // the first time, so the case is skipped rather than failed. For LaterAuto, that means 40 ms
    // or more.
    if (setAt - firstAt >= std::chrono::milliseconds(c.firstMs)) {
        GTEST_SKIP() << "the machine held the second Set back past the first due time";
    }
    const long long waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - setAt).count();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // The tolerance of 1 allows for truncation to whole milliseconds.
    EXPECT_GE(waited, c.secondMs - 1);
    if (c.secondMs < c.firstMs) {
        // In SoonerManual the times are 3000 and 30, so the wait must end under 2990 ms, which
        // shows that it was not held until the first due time.
        EXPECT_LT(waited, c.firstMs - 10); // not held back to the first time
    }
    // Fired once for the second time, and not again for the first.
    if (!c.manualReset) {
        // The wait above consumed the auto-reset signal, so a second signal here would mean the
        // timer also fired for the first due time.
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timers, SetAgain,
    ::testing::Values(DueCase{"LaterManual", TRUE, 40, 250, false},
                      DueCase{"LaterAuto", FALSE, 40, 250, false},
                      DueCase{"SoonerManual", TRUE, 3000, 30, false},
                      DueCase{"SoonerAuto", FALSE, 3000, 30, false},
                      DueCase{"LaterWhileWaited", TRUE, 60, 300, true},
                      DueCase{"SoonerWhileWaited", FALSE, 5000, 30, true}),
    [](const ::testing::TestParamInfo<DueCase>& c) { return std::string(c.param.name); });

TEST(Timers, AutoResetIsConsumedByOneWait) {
    Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    const LARGE_INTEGER due{.QuadPart = -5 * 10000LL};
    ASSERT_TRUE(SetWaitableTimer(t.get(), &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t.get(), 5000), WAIT_OBJECT_0);
    // The 30-ms wait shows that a one-shot timer does not fire again once its signal is taken.
    EXPECT_EQ(WaitForSingleObject(t.get(), 30), WAIT_TIMEOUT);
}

TEST(Timers, PeriodicTimerFiresAgain) {
    Handle t(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    const LARGE_INTEGER due{.QuadPart = -5 * 10000LL};
    // The period is 10 ms, and each auto-reset wait consumes one tick.
    ASSERT_TRUE(SetWaitableTimer(t.get(), &due, 10, nullptr, nullptr, FALSE));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForSingleObject(t.get(), 5000), WAIT_OBJECT_0) << i;
    }
    ASSERT_TRUE(CancelWaitableTimer(t.get()));
    // The result is ignored because a tick may or may not have landed before the cancel. The 50-ms
    // wait after it shows that no further ticks come.
    WaitForSingleObject(t.get(), 0); // a tick that came before the cancel
    EXPECT_EQ(WaitForSingleObject(t.get(), 50), WAIT_TIMEOUT);
}

TEST(Timers, CancelBeforeDueTimeMeansItNeverFires) {
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    const LARGE_INTEGER due{.QuadPart = -20 * 10000LL};
    ASSERT_TRUE(SetWaitableTimer(t.get(), &due, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(CancelWaitableTimer(t.get()));
    // 60 ms is three times the 20-ms due time.
    EXPECT_EQ(WaitForSingleObject(t.get(), 60), WAIT_TIMEOUT);
}

TEST(Timers, CancelKeepsTheSignalOfAFiredTimer) {
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    // -1 is a relative 100 ns, so the timer fires almost at once.
    const LARGE_INTEGER due{.QuadPart = -1};
    ASSERT_TRUE(SetWaitableTimer(t.get(), &due, 0, nullptr, nullptr, FALSE));
    ASSERT_EQ(WaitForSingleObject(t.get(), 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(CancelWaitableTimer(t.get()));
    // Cancel stops future firing but does not clear a manual-reset timer that is already
    // signalled.
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
}

// A positive due time is absolute.
TEST(Timers, AbsoluteDueTimeInThePastFiresAtOnce) {
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    const LARGE_INTEGER past{.QuadPart = 1}; // 1601-01-01
    ASSERT_TRUE(SetWaitableTimer(t.get(), &past, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t.get(), 1000), WAIT_OBJECT_0);
}

TEST(Timers, BadArgumentsAreRefused) {
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    // This due time of 1 ms is valid, so in the later call only the -1 period is wrong.
    const LARGE_INTEGER due{.QuadPart = -10000};
    EXPECT_FALSE(SetWaitableTimer(t.get(), nullptr, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    // The skip comes after the null-due-time check, so Wine still runs that check.
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " accepts a negative period, which Windows refuses";
    }
    EXPECT_FALSE(SetWaitableTimer(t.get(), &due, -1, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

class WaitMultiple : public ::testing::Test {
protected:
    // The fixture creates five unnamed events, all initially clear. owned keeps them alive and
    // closes them, while handles is the raw array passed to the waits; both vectors match index
    // for index.
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            // Even indexes manual reset, odd ones auto reset.
            owned.emplace_back(CreateEventW(nullptr, i % 2 == 0, FALSE, nullptr));
            handles.push_back(owned.back().get());
        }
    }
    // Passing FALSE makes this a wait for any one of the handles.
    DWORD Wait(DWORD ms) {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      ms);
    }
    std::vector<Handle> owned;
    std::vector<HANDLE> handles;
};

TEST_F(WaitMultiple, LowestSignalledIndexWins) {
    SetEvent(handles[3]);
    SetEvent(handles[1]);
    // Both 1 and 3 are signalled, and the lowest index is reported.
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0 + 1);
    // Index 1 is auto reset and was consumed; index 3 was not.
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(Wait(0), WAIT_TIMEOUT);
    SetEvent(handles[4]);
    SetEvent(handles[2]);
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0 + 2); // manual reset stays
    ResetEvent(handles[2]);
    // With 2 reset, 4 is now the lowest signalled index.
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0 + 4);
}

TEST_F(WaitMultiple, FiniteTimeOutExpires) {
    const auto start = Clock::now();
    EXPECT_EQ(Wait(50), WAIT_TIMEOUT);
    const auto elapsed = MsSince(start);
    // The lower bound checks the timeout itself, while 2000 ms is only a loose upper bound.
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(WaitMultiple, SetFromAnotherThreadWakesAnInfiniteWait) {
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(handles[4]);
    });
    EXPECT_EQ(Wait(INFINITE), WAIT_OBJECT_0 + 4);
    setter.join();
}

TEST_F(WaitMultiple, BadHandleInTheArrayFailsTheWait) {
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    for (HANDLE bad : {HANDLE{nullptr}, closed}) {
        // A signalled object sits at index 0, which shows that the bad handle fails the whole wait
        // rather than being skipped.
        SetEvent(handles[0]);
        handles[2] = bad;
        SetLastError(0);
        EXPECT_EQ(Wait(0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // INVALID_HANDLE_VALUE is no bad handle but this process, which never signals.
    handles[2] = INVALID_HANDLE_VALUE;
    // Index 0 is still signalled, and the process handle at index 2 does not stop the wait.
    EXPECT_EQ(Wait(0), WAIT_OBJECT_0);
}

TEST_F(WaitMultiple, WaitForAllTakesEverySignalAtOnce) {
    const auto waitAll = [&](DWORD ms) {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                      ms);
    };
    // Indexes 0 to 3 are set and 4 is left clear, so the wait-all cannot finish until another
    // thread sets 4.
    for (std::size_t i = 0; i + 1 < handles.size(); ++i) {
        SetEvent(handles[i]);
    }
    // With one object still clear, the wait-all times out.
    EXPECT_EQ(waitAll(0), WAIT_TIMEOUT);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(handles[4]);
    });
    // The failed wait took nothing: the auto-reset signals are still there for this one.
    EXPECT_EQ(waitAll(5000), WAIT_OBJECT_0);
    setter.join();
    // Auto-reset objects gave their signal to the wait; manual-reset ones keep theirs.
    for (std::size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(WaitForSingleObject(handles[i], 0), i % 2 == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
            << i;
    }
}

TEST_F(WaitMultiple, WaitForAllRefusesTheSameObjectTwice) {
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " waits for an object given twice; Windows refuses";
    }
    // This places the auto-reset event from index 1 in the array twice.
    handles[3] = handles[1];
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, 0),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Waits, CountLimits) {
    std::vector<Handle> owned;
    std::vector<HANDLE> handles;
    // This creates one more event than the limit, so the count one past the limit has real handles
    // to refer to.
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) {
        owned.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        handles.push_back(owned.back().get());
    }
    // This sets the last index inside the limit, so the wait must scan the whole array to find it.
    SetEvent(handles[MAXIMUM_WAIT_OBJECTS - 1]);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    // Both zero and one past the limit are refused with ERROR_INVALID_PARAMETER.
    for (DWORD count : {DWORD{0}, DWORD{MAXIMUM_WAIT_OBJECTS + 1}}) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(count, handles.data(), FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Waits, MixOfEventAndTimer) {
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle t(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    const LARGE_INTEGER due{.QuadPart = -20 * 10000LL};
    SetWaitableTimer(t.get(), &due, 0, nullptr, nullptr, FALSE);
    HANDLE both[] = {e.get(), t.get()};
    // The event is never set, so only the timer, at index 1, can end the wait once its 20 ms pass.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
}

TEST(Waits, AutoResetEventReleasesExactlyOneWaiter) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    // Each of the three waiters gives up after 300 ms, so those that are not released time out
    // instead of hanging the test.
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e.get(), 300) == WAIT_OBJECT_0) {
                // The counter is atomic because the waiters increment it concurrently.
                ++woken;
            }
        });
    }
    // The sleep gives all three threads time to start waiting before the one Set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(e.get());
    for (auto& w : waiters) {
        w.join();
    }
    EXPECT_EQ(woken.load(), 1);
}

} // namespace
