#include <string>

#include "pipe/pipe_Server.h"
#include "pipe/pipe_Util.h"
#include "tests/pipe/pipe_fixture.h"

namespace pipetest {
namespace {

TEST_F(PipeTest, RequestReachesTheServiceAfterTheReplyPipeIsArmed) {
    struct Case {
        DWORD bytes;
        const char* messages;
    };
    for (const Case c : {Case{0, "messages:\n"}, Case{92, "messages: 92\n"},
                         Case{2500, "messages: 1024 1024 452\n"}}) {
        SCOPED_TRACE(c.bytes);
        auto service = ReadyPeer({"service", "svc", "1"});
        CPipeServer server;
        const std::string request(c.bytes, 'r');
        EXPECT_TRUE(PipeSendAndRecvW(request.data(), c.bytes, u"reply", u"svc", &server, nullptr));
        EXPECT_EQ(service->ReadLine(10s).value_or(""), c.messages);

        // The reply pipe stays armed for the caller.
        const HANDLE h = CreateFileW(u"\\\\.\\pipe\\reply", GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        service->Wait(10s);
    }
}

TEST_F(PipeTest, MissingServiceFailsAndTheReplyPipeGoesWithTheServer) {
    {
        CPipeServer server;
        const auto start = Clock::now();
        EXPECT_FALSE(PipeSendAndRecvW("x", 1, u"reply", u"nobody", &server, nullptr));
        EXPECT_LT(MsSince(start), 1000);
        EXPECT_EQ(Traced(kUtil, 66), (Numbers{{ERROR_FILE_NOT_FOUND}}));
    }
    EXPECT_TRUE(dir_.Entries().empty());
}

TEST_F(PipeTest, ServiceIsNotContactedWhenTheReplyPipeCannotBeArmed) {
    auto holder = ReadyPeer({"hold", "reply"});
    auto service = ReadyPeer({"service", "svc", "1"});
    CPipeServer server;
    EXPECT_FALSE(PipeSendAndRecvW("x", 1, u"reply", u"svc", &server, nullptr));
    EXPECT_EQ(Traced(kUtil, 58), (Numbers{{}}));
    // The service saw no client: it is still waiting for its first one.
    EXPECT_FALSE(service->ReadLine(300ms).has_value());
}

} // namespace
} // namespace pipetest
