// Handles are checked, never trusted: a bad one is an error code, not a crash. The last
// error belongs to the calling thread.
#include "platform/win32/win32.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

namespace {

HANDLE ClosedEvent() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(h);
    return h;
}

struct BadHandleCase {
    const char* name;
    std::function<HANDLE()> make;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadHandleCase& c, std::ostream* os) {
    *os << c.name;
}

class BadHandle : public ::testing::TestWithParam<BadHandleCase> {};

TEST_P(BadHandle, EveryCallFailsWithInvalidHandle) {
    const HANDLE h = GetParam().make();
    char buffer[8];
    DWORD n = 0;
    OVERLAPPED ov{};
    LARGE_INTEGER due{.QuadPart = -10000};
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"CloseHandle", [&] { return CloseHandle(h) == FALSE; }},
        {"SetEvent", [&] { return SetEvent(h) == FALSE; }},
        {"ResetEvent", [&] { return ResetEvent(h) == FALSE; }},
        {"SetWaitableTimer",
         [&] { return SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE) == FALSE; }},
        {"CancelWaitableTimer", [&] { return CancelWaitableTimer(h) == FALSE; }},
        {"WaitForSingleObject", [&] { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
        {"ReadFile", [&] { return ReadFile(h, buffer, sizeof buffer, &n, nullptr) == FALSE; }},
        {"WriteFile", [&] { return WriteFile(h, buffer, 1, &n, nullptr) == FALSE; }},
        {"ConnectNamedPipe", [&] { return ConnectNamedPipe(h, &ov) == FALSE; }},
        {"DisconnectNamedPipe", [&] { return DisconnectNamedPipe(h) == FALSE; }},
        {"CancelIoEx", [&] { return CancelIoEx(h, nullptr) == FALSE; }},
    };
    for (const auto& [call, run] : calls) {
        SetLastError(0);
        EXPECT_TRUE(run()) << call;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handles, BadHandle,
    ::testing::Values(BadHandleCase{"Null", [] { return HANDLE{nullptr}; }},
                      BadHandleCase{"MadeUp", [] { return reinterpret_cast<HANDLE>(0x7ff0); }},
                      BadHandleCase{"Closed", ClosedEvent}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Handles, InvalidHandleValueIsTheProcessItself) {
    // Not an error value for these calls: the pseudo handle of the calling process.
    const HANDLE self = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(CloseHandle(self));
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT); // it cannot end while it waits
    char buffer[4];
    DWORD n = 0;
    EXPECT_FALSE(SetEvent(self));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(self, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, LowTwoBitsAreTheCallersTags) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto tagged = [&](std::uintptr_t tag) {
        return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | tag);
    };
    EXPECT_TRUE(SetEvent(tagged(3)));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(tagged(1)));
    EXPECT_FALSE(ResetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Windows hands a closed handle's value to the next object at once; the layer never does,
// so a stale copy fails instead of reaching someone else's object.
#ifdef _WIN32
constexpr bool kStaleHandlesAreRefused = false;
#else
constexpr bool kStaleHandlesAreRefused = true;
#endif

TEST(Handles, StaleHandleNeverReachesTheSlotsNextObject) {
    if (!kStaleHandlesAreRefused) {
        GTEST_SKIP() << "Windows reuses a closed handle's value for the next object";
    }
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    // The freed slot is reused: the stale handle must not alias the new event.
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_FALSE(SetEvent(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(CloseHandle(second));
}

TEST(Handles, CallsOnTheWrongKindOfObjectFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due{.QuadPart = -10000};
    char buffer[4];
    DWORD n = 0;
    EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(timer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(event, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
    CloseHandle(timer);
}

TEST(LastError, BelongsToEachThread) {
    std::atomic<DWORD> seenByOther{12345};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::thread other([&] {
        while (!go.load()) {
        }
        seenByOther = GetLastError(); // a new thread starts clean
        SetEvent(nullptr);            // fails: ERROR_INVALID_HANDLE, in that thread only
        failed = true;
    });
    // Starting and joining a thread may set this thread's last error themselves: set and
    // look between the two, with nothing but atomics in between.
    SetLastError(ERROR_ACCESS_DENIED);
    go = true;
    while (!failed.load()) {
    }
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    other.join();
    EXPECT_EQ(seenByOther.load(), ERROR_SUCCESS);
}

TEST(Handles, ManyThreadsCreatingAndClosingAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                if (h == nullptr || !SetEvent(h) || WaitForSingleObject(h, 0) != WAIT_OBJECT_0 ||
                    !CloseHandle(h) || (kStaleHandlesAreRefused && SetEvent(h))) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
