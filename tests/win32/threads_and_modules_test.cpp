// Sleeping, thread ids, the executable's path and a library that is not there, as every
// system has them.
#include "platform/win32/win32.h"
#include "tests/support/wine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so wall-clock changes cannot distort the gap; only a lower bound
// is checked, as a sleep may overrun.
TEST(Sleep, WaitsAtLeastTheTimeAsked) {
    const auto start = Clock::now();
    Sleep(25);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
}

// Ids only have to differ between threads alive together, since the system may reuse the id of a
// thread that has exited.
TEST(Ids, LiveThreadsHaveDistinctIds) {
    std::mutex mutex;
    std::set<DWORD> ids{GetCurrentThreadId()};
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            {
                std::lock_guard lock(mutex);
                ids.insert(GetCurrentThreadId());
            }
            ++started;
            // No thread exits until all eight have recorded their id, so no id is freed for
            // another thread to reuse.
            while (started.load() < 8) { // all alive at once
                std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Eight workers plus the main thread give nine distinct ids; any duplicate would shrink the
    // set.
    EXPECT_EQ(ids.size(), 9u);
}

TEST(ExecutablePath, ShortBufferIsCutTerminatedAndSaysSo) {
    char full[4096];
    const DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
    ASSERT_GT(length, 8u);
    ASSERT_LT(length, sizeof full);
    EXPECT_EQ(std::string(full).size(), length);
    char path[8];
    std::fill(std::begin(path), std::end(path), '#');
    SetLastError(0);
    // With an 8-char buffer the call copies what fits, returns the buffer size, 8, and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), sizeof path);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The first 7 characters must match the full path; the 8th slot is checked below for the
    // terminator.
    EXPECT_EQ(std::string(path, sizeof path - 1), std::string(full, sizeof path - 1));
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " leaves a cut path unterminated, as Windows XP did";
    }
    EXPECT_EQ(path[sizeof path - 1], '\0');
}

TEST(Modules, MissingLibraryIsModuleNotFound) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("kxdbg20.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
