#include <string>
#include <thread>

#include "pipe/pipe_Util.h"
#include "tests/pipe/pipe_fixture.h"

namespace pipetest {
namespace {

TEST_F(PipeTest, SendCutsTheBlockInto1024ByteMessages) {
    struct Case {
        DWORD bytes;
        const char* messages;
    };
    for (const Case c : {Case{0, "messages:\n"}, Case{1024, "messages: 1024\n"},
                         Case{2500, "messages: 1024 1024 452\n"}}) {
        SCOPED_TRACE(c.bytes);
        auto service = ReadyPeer({"service", "svc", "1"});
        CPipeClient client;
        ASSERT_TRUE(client.Initial(u"svc"));
        const std::string data(c.bytes, 'd');
        DWORD cb = c.bytes;
        EXPECT_TRUE(client.Send(data.data(), &cb));
        EXPECT_EQ(cb, c.bytes);
        client.Close();
        EXPECT_EQ(service->ReadLine(10s).value_or(""), c.messages);
        EXPECT_EQ(service->Wait(10s), 0);
    }
}

// A busy service hangs up on a client that has not written yet, which is what a client the
// machine did not schedule looks like. Nothing reached it, so the client opens the name again
// and the block arrives once, whole; bounded or not.
TEST_F(PipeTest, SendOpensAgainWhenTheServerHungUpUnread) {
    for (const DWORD bound : {DWORD{0}, DWORD{5000}}) {
        SCOPED_TRACE(bound);
        const std::string name = "dropper" + std::to_string(bound);
        auto service = ReadyPeer({"drop-first", name, "1"});
        CPipeClient client;
        client.SetTimeout(bound);
        ASSERT_TRUE(client.Initial(Widen(name).c_str())) << GetLastError();
        ASSERT_EQ(service->ReadLine(10s).value_or("(nothing)"), "dropped\n");
        const std::string data(2500, 'd');
        DWORD cb = static_cast<DWORD>(data.size());
        EXPECT_TRUE(client.Send(data.data(), &cb)) << GetLastError();
        EXPECT_EQ(cb, data.size());
        client.Close();
        EXPECT_EQ(service->ReadLine(10s).value_or(""), "messages: 1024 1024 452\n");
        EXPECT_EQ(service->Wait(10s), 0);
    }
}

TEST_F(PipeTest, InitialReportsWhyItFailed) {
    struct Case {
        std::size_t nameLength;
        DWORD error;
    };
    // 250 characters fit the 260-character path; 251 would be cut and is refused.
    for (const Case c : {Case{8, ERROR_FILE_NOT_FOUND}, Case{250, ERROR_FILE_NOT_FOUND},
                         Case{251, ERROR_INVALID_NAME}}) {
        SCOPED_TRACE(c.nameLength);
        CPipeClient client;
        const auto start = Clock::now();
        EXPECT_FALSE(client.Initial(Widen(std::string(c.nameLength, 'm')).c_str()));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_LT(MsSince(start), 1000);
        client.Close();
    }
}

TEST_F(PipeTest, InitialRefusesAPipeThatIsNotOfMessageType) {
    auto holder = ReadyPeer({"hold", "bytes", "byte"});
    CPipeClient client;
    EXPECT_FALSE(client.Initial(u"bytes"));
    EXPECT_NE(client.m_hPipe, INVALID_HANDLE_VALUE); // opened, so Close has work to do
    client.Close();
}

TEST_F(PipeTest, InitialWaitsWhileEveryInstanceIsBusy) {
    auto service = ReadyPeer({"service", "one", "2"});
    CPipeClient first;
    ASSERT_TRUE(first.Initial(u"one"));
    Sleep(100); // the service takes the first client; only then is its one instance busy

    bool secondOpened = false;
    Clock::time_point openedAt;
    std::thread second([&] {
        CPipeClient client;
        secondOpened = client.Initial(u"one");
        openedAt = Clock::now();
        client.Close();
    });
    Sleep(300);
    const auto released = Clock::now();
    first.Close();
    second.join();
    EXPECT_TRUE(secondOpened);
    EXPECT_GE(openedAt, released);
    EXPECT_EQ(service->Wait(10s), 0);
}

TEST_F(PipeTest, BoundedInitialGivesUpWhileEveryInstanceStaysBusy) {
    auto holder = ReadyPeer({"hold", "taken"});
    CPipeClient first;
    ASSERT_TRUE(first.Initial(u"taken")); // the holder's one instance is now taken
    CPipeClient second;
    second.SetTimeout(300);
    const auto start = Clock::now();
    EXPECT_FALSE(second.Initial(u"taken"));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 2000);
    second.Close();
    first.Close();
}

TEST_F(PipeTest, BoundedSendGivesUpOnAReaderThatStopped) {
    // The holder never reads: once the pipe's buffers are full, a write cannot finish.
    auto holder = ReadyPeer({"hold", "stuck"});
    CPipeClient client;
    client.SetTimeout(300);
    ASSERT_TRUE(client.Initial(u"stuck"));
    const std::string data(8 * 1024 * 1024, 's');
    DWORD cb = static_cast<DWORD>(data.size());
    const auto start = Clock::now();
    EXPECT_FALSE(client.Send(data.data(), &cb));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_LT(MsSince(start), 3000);
    client.Close();
}

} // namespace
} // namespace pipetest
