#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peers/common/connection_server.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

// A connection server on a thread of its own, with a handler the test can slow down.
class ServedPipe {
public:
    ServedPipe(std::chrono::milliseconds handlerTakes, DWORD connectionMs)
        : wake_(CreateWaitableTimerW(nullptr, TRUE, nullptr)), handlerTakes_(handlerTakes) {
        options_.pipeName = u"served";
        options_.instances = 2;
        options_.maxConnectionBytes = 4 << 20;
        options_.wake = wake_;
        options_.idleMs = 1000;
        options_.connectionMs = connectionMs;
        options_.keepServing = [this] { return !stop_; };
        thread_ = std::thread([this] {
            peers::ServeConnections(
                options_, [this] { listening_ = true; },
                [this](peers::Connection&& c) {
                    {
                        std::lock_guard lock(mutex_);
                        received_.push_back(c.bytes);
                    }
                    std::this_thread::sleep_for(handlerTakes_);
                });
        });
        for (int i = 0; i < 500 && !listening_; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~ServedPipe() {
        stop_ = true;
        const LARGE_INTEGER now{.QuadPart = -1};
        SetWaitableTimer(wake_, &now, 0, nullptr, nullptr, FALSE);
        thread_.join();
        CloseHandle(wake_);
    }
    ServedPipe(const ServedPipe&) = delete;
    ServedPipe& operator=(const ServedPipe&) = delete;

    bool Listening() const { return listening_; }
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    HANDLE wake_;
    std::chrono::milliseconds handlerTakes_;
    peers::ServeOptions options_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> listening_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

HANDLE Open() {
    return CreateFileW(testsupport::PipePath("served").c_str(), GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool WriteAndClose(HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok != FALSE && written == bytes.size();
}

// A client that connected and then wrote while the server was busy with another client for
// longer than the idle bound is heard: it was not silent, the server just had not looked.
TEST(ConnectionServer, BytesThatCameWhileItWasBusyAreNotSilence) {
    testsupport::ScopedPipeDir pipes;
    ServedPipe served(1500ms, 10000); // past the 1000 ms idle bound
    ASSERT_TRUE(served.Listening());
    const HANDLE waiting = Open(); // connected first, writes later
    ASSERT_NE(waiting, INVALID_HANDLE_VALUE) << GetLastError();
    std::this_thread::sleep_for(200ms); // taken by an instance, its read under way
    const HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(WriteAndClose(first, "first"));
    std::this_thread::sleep_for(300ms); // the server is now in the handler for "first"
    EXPECT_TRUE(WriteAndClose(waiting, "second"));
    for (int i = 0; i < 400 && served.Received().size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(served.Received(), (std::vector<std::string>{"first", "second"}));
}

// A client whose block is larger than the pipe holds cannot finish while the server is busy
// with another client's handler: that time is the server's, not counted against the client.
TEST(ConnectionServer, TheHandlersTimeIsNotTheNextClients) {
    testsupport::ScopedPipeDir pipes;
    ServedPipe served(1500ms, 1000); // the handler takes longer than a client may in all
    ASSERT_TRUE(served.Listening());
    const HANDLE large = Open();
    ASSERT_NE(large, INVALID_HANDLE_VALUE) << GetLastError();
    std::this_thread::sleep_for(200ms); // taken by an instance, its clock running
    const HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(WriteAndClose(first, "first"));
    std::this_thread::sleep_for(100ms); // the server is now in the handler for "first"
    const std::string block(2 << 20, 'b');
    EXPECT_TRUE(WriteAndClose(large, block)) << GetLastError();
    for (int i = 0; i < 400 && served.Received().size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::vector<std::string> received = served.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "first");
    EXPECT_EQ(received[1].size(), block.size());
}

} // namespace
