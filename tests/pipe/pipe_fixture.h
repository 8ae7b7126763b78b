// Every pipe test gets its own endpoint directory and starts its peers as real processes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"
#include "tests/support/trace_recorder.h"

namespace pipetest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A manual-reset waitable timer, closed with the scope.
class Timer {
public:
    Timer() : handle_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {}
    ~Timer() { CloseHandle(handle_); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    HANDLE get() const { return handle_; }
    void ArmMs(LONGLONG ms) {
        const LARGE_INTEGER due{.QuadPart = -ms * 10000};
        ASSERT_TRUE(SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE));
    }

private:
    HANDLE handle_;
};

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearTraces(); }

    // The numbers traced at `line` of `source`, one entry per trace.
    static std::vector<std::vector<std::int64_t>> Traced(const char16_t* source, int line) {
        std::vector<std::vector<std::int64_t>> found;
        for (const auto& record : testsupport::TracesAt(source, line)) {
            found.push_back(record.numbers);
        }
        return found;
    }
    using Numbers = std::vector<std::vector<std::int64_t>>;
    static constexpr const char16_t* kServer = u".\\pipe_Server";
    static constexpr const char16_t* kUtil = u".\\pipe_Util";

    std::unique_ptr<testsupport::ChildProcess> Peer(std::vector<std::string> args) {
        args.insert(args.begin(), {testsupport::SelfPath(), "--peer"});
        return std::make_unique<testsupport::ChildProcess>(std::move(args));
    }
    // A peer that owns a pipe: returns once it says it is ready.
    std::unique_ptr<testsupport::ChildProcess> ReadyPeer(std::vector<std::string> args) {
        auto peer = Peer(std::move(args));
        EXPECT_EQ(peer->ReadLine(10s).value_or("(nothing)"), "ready\n") << peer->Stderr();
        return peer;
    }
    static long long MsSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    testsupport::ScopedPipeDir dir_;
};

} // namespace pipetest
