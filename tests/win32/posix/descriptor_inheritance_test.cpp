// Children never inherit the layer's descriptors: on Windows a handle is inherited only when
// made inheritable and the child is asked to, but here every descriptor would be by default.
#include "tests/win32/pipe_fixture.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace win32test;

class Inheritance : public PipeTest {};

TEST_F(Inheritance, NoDescriptorLeaksIntoChildProcesses) {
    Handle server(CreateServer("inherit", {.maxInstances = 2}));
    Handle other(CreateServer("inherit", {.maxInstances = 2}));
    Handle client(OpenClient("inherit"));
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    ConnectNamedPipe(server.get(), &ov);
    char buffer[8];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(server.get(), buffer, sizeof buffer, &n, &ov)); // pending
    Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    auto peer = StartPeer({"fds"});
    ASSERT_EQ(peer->Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(peer->Stdout(), "fds 0\n") << peer->Stderr();
    CancelIo(server.get());
}

} // namespace
