#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pipe/pipe_Server.h"
#include "platform/win32/test_hooks.h"
#include "tests/pipe/peer.h"
#include "tests/pipe/pipe_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wine.h"

namespace pipetest {
namespace {

struct ReplyCase {
    const char* label;
    std::vector<std::string> steps;
    std::u16string expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.label;
}

std::u16string Text(const std::string& ascii) {
    return Widen(ascii);
}

// Two pattern messages as the server joins them: one byte stream read as UTF-16LE.
std::u16string JoinedPatterns(std::size_t first, std::size_t second) {
    const std::string bytes = PatternBytes(first) + PatternBytes(second);
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return text;
}

class ReplyTest : public PipeTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, CollectsWholeReplyAndListensAgain) {
    const ReplyCase& c = GetParam();
    CPipeServer server;
    ASSERT_TRUE(server.Initial(u"reply", nullptr));

    std::vector<std::string> args = {"write", "reply"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    auto peer = Peer(args);
    std::u16string reply = u"stale";
    ASSERT_TRUE(server.FetchCmd(reply));
    EXPECT_EQ(reply.size(), c.expected.size());
    EXPECT_TRUE(reply == c.expected);
    peer->Wait(10s);

    // The instance is armed again: the next client's reply arrives on its own.
    auto next = Peer({"write", "reply", "text:next"});
    ASSERT_TRUE(server.FetchCmd(reply));
    EXPECT_TRUE(reply == u"next");
    EXPECT_EQ(next->Wait(10s), 0);
}

// A client that connects and closes without a byte and without the empty message that ends an
// answer brought no answer, not an empty one: the fetch waits on for the real one. (Someone who
// names a genuine run's reply pipe in a command could otherwise have the service come and
// go there, and the run would print an empty list.)
TEST_F(PipeTest, AClientThatClosesWithoutAWordIsNoAnswer) {
    CPipeServer server;
    ASSERT_TRUE(server.Initial(u"reply", nullptr));
    server.m_dwTimeout = 10;
    auto silent = Peer({"write", "reply"});
    EXPECT_EQ(silent->Wait(10s), 0);
    auto real = Peer({"write", "reply", "text:real"});
    std::u16string reply;
    ASSERT_TRUE(server.FetchCmd(reply));
    EXPECT_TRUE(reply == u"real");
    EXPECT_EQ(real->Wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"OneMessage", {"text:abc"}, Text("abc")},
        ReplyCase{"ThreeTwoByteMessages", {"text:a", "text:b", "text:c"}, Text("abc")},
        ReplyCase{"AnEmptyMessageAlone", {"empty"}, u""},
        ReplyCase{"ExactlyOneBuffer", {"bytes:512000"}, PatternText(512000)},
        ReplyCase{"OneBufferAndAnOddByte", {"bytes:512001"}, PatternText(512001)},
        ReplyCase{"LongerThanBufferInOneMessage", {"bytes:1500000"}, PatternText(1500000)},
        ReplyCase{"OddMessagesJoinAsBytes", {"bytes:3", "bytes:5"}, JoinedPatterns(3, 5)},
        ReplyCase{
            "EmptyMessageEndsReply", {"text:ab", "empty", "sleep:300", "text:cd"}, Text("ab")},
        // The server is already waiting for the next message when the empty one comes.
        ReplyCase{"EmptyMessageEndsAPendingRead",
                  {"text:ab", "sleep:200", "empty", "sleep:300", "text:cd"},
                  Text("ab")},
        ReplyCase{"CloseEndsAPendingRead", {"text:ab", "sleep:200"}, Text("ab")}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(PipeTest, LongNameIsCutToA255CharacterPath) {
    // Without the name prefix of a test namespace on Windows, which would take the cut path
    // past the 256 characters a pipe name may have there.
    const testsupport::ScopedEnv bareNames("KESTRANE_PIPE_PREFIX", std::nullopt);
    const std::string name(300, 'n');
    CPipeServer server;
    ASSERT_TRUE(server.Initial(Widen(name).c_str(), nullptr));
    EXPECT_EQ(std::u16string(server.m_szPipePath).size(), 255u);

    // The pipe answers under the name that fits the path.
    auto peer = Peer({"write", name.substr(0, 255 - 9), "text:cut"});
    std::u16string reply;
    ASSERT_TRUE(server.FetchCmd(reply));
    EXPECT_TRUE(reply == u"cut");
}

TEST_F(PipeTest, NameHeldByAnotherProcessIsRefusedAtOnce) {
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " ignores FILE_FLAG_FIRST_PIPE_INSTANCE, which "
                     << "tells a held name at once";
    }
    auto holder = ReadyPeer({"hold", "taken"});
    CPipeServer server;
    const auto start = Clock::now();
    EXPECT_FALSE(server.Initial(u"taken", nullptr));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(Traced(kServer, 127), (Numbers{{ERROR_ACCESS_DENIED}}));
}

TEST_F(PipeTest, BusyCreateIsRetriedFiveTimes) {
    struct Case {
        int failures;
        bool created;
    };
    for (const Case c : {Case{5, true}, Case{6, false}}) {
        SCOPED_TRACE(c.failures);
        win32_test::FailCreateNamedPipe(ERROR_PIPE_BUSY, c.failures);
        CPipeServer server;
        const auto start = Clock::now();
        EXPECT_EQ(server.Initial(u"busy", nullptr), c.created);
        const long long ms = MsSince(start);
        EXPECT_GE(ms, 490); // five pauses of 100 ms
        EXPECT_LT(ms, 1500);
        EXPECT_EQ(Traced(kServer, 133), c.created ? Numbers{} : Numbers{{5}});
        win32_test::FailCreateNamedPipe(ERROR_PIPE_BUSY, 0);
        testsupport::ClearTraces();
    }
}

TEST_F(PipeTest, FetchGivesUpWhenThePeerNeverConnects) {
    Timer timer;
    CPipeServer server;
    ASSERT_TRUE(server.Initial(u"lonely", timer.get()));
    timer.ArmMs(200);
    std::u16string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(server.FetchCmd(reply));
    EXPECT_GE(MsSince(start), 150);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(Traced(kServer, 515).size(), 1u);
    EXPECT_EQ(Traced(kServer, 226), (Numbers{{0}})); // every wait reports its time-out
}

TEST_F(PipeTest, FetchGivesUpWhenThePeerConnectsAndStalls) {
    Timer timer;
    CPipeServer server;
    ASSERT_TRUE(server.Initial(u"stall", timer.get()));
    auto peer = Peer({"write", "stall", "text:x", "sleep:10000"});
    Sleep(200); // let the peer connect and write its first message
    timer.ArmMs(200);
    std::u16string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(server.FetchCmd(reply));
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(PipeTest, ServerTimeoutArmsTheTimerForEachWait) {
    Timer timer;
    CPipeServer server;
    server.m_dwTimeout = 1;
    ASSERT_TRUE(server.Initial(u"timeout", timer.get()));
    std::u16string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(server.FetchCmd(reply));
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), 3000);
}

TEST_F(PipeTest, FetchLimitEndsAReplyThatTrickles) {
    // Every piece comes well within the per-wait time-out; only the whole is too slow.
    std::vector<std::string> args = {"write", "trickle"};
    for (int i = 0; i < 30; ++i) {
        args.insert(args.end(), {"text:a", "sleep:100"});
    }
    Timer timer;
    CPipeServer server;
    server.m_dwTimeout = 1;
    server.m_dwFetchTimeoutMs = 500;
    ASSERT_TRUE(server.Initial(u"trickle", timer.get()));
    auto peer = Peer(args);
    std::u16string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(server.FetchCmd(reply));
    EXPECT_GE(MsSince(start), 450);
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(PipeTest, ReplyLongerThanTheLimitFails) {
    struct Case {
        std::size_t limit;
        bool fetched;
    };
    // 600000 bytes are 300000 characters, more than one receive buffer holds.
    for (const Case c : {Case{300000, true}, Case{299999, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.limit);
        CPipeServer server;
        server.m_cchMaxReply = c.limit;
        ASSERT_TRUE(server.Initial(u"big", nullptr));
        auto peer = Peer({"write", "big", "bytes:600000"});
        std::u16string reply;
        EXPECT_EQ(server.FetchCmd(reply), c.fetched);
        if (c.fetched) {
            EXPECT_TRUE(reply == PatternText(600000));
        }
    }
}

TEST_F(PipeTest, FailedWaitIsAFailedFetch) {
    // A user object that is no handle at all makes every wait fail. (Not a closed one:
    // Windows gives its value to the next object made, here the server's own.)
    const HANDLE madeUp = reinterpret_cast<HANDLE>(std::uintptr_t{0x7FFFFFF0});
    CPipeServer server;
    ASSERT_TRUE(server.Initial(u"broken", madeUp));
    std::u16string reply;
    EXPECT_FALSE(server.FetchCmd(reply));
}

TEST_F(PipeTest, FetchWithoutInitialFails) {
    CPipeServer server;
    std::u16string reply;
    EXPECT_FALSE(server.FetchCmd(reply));
}

TEST_F(PipeTest, DestroyedServerLeavesNoEndpoint) {
    {
        CPipeServer server;
        ASSERT_TRUE(server.Initial(u"gone", nullptr));
    }
    EXPECT_TRUE(dir_.Entries().empty());
    const HANDLE h =
        CreateFileW(u"\\\\.\\pipe\\gone", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PipeTest, SeveralInstancesKeepTheirClientsApart) {
    Timer timer;
    CPipeServer server;
    ASSERT_TRUE(server.Initial(3, u"multi", timer.get()));
    std::vector<std::unique_ptr<testsupport::ChildProcess>> peers;
    for (const char* text : {"text:aa", "text:bb", "text:cc"}) {
        peers.push_back(Peer({"write", "multi", text, "text:x", "sleep:100", "text:y"}));
    }
    timer.ArmMs(10000);
    std::map<DWORD, std::u16string> texts;
    std::vector<std::u16string> ended;
    std::vector<BYTE> buf(4096);
    while (ended.size() < 3) {
        DWORD cb = static_cast<DWORD>(buf.size());
        DWORD instance = 99;
        const PipeReadResult result = server.WaitAndReadAny(buf.data(), &cb, &instance);
        ASSERT_TRUE(result == PipeReadResult::Data || result == PipeReadResult::Ended);
        ASSERT_LT(instance, 3u);
        for (DWORD i = 0; i + 1 < cb; i += 2) {
            texts[instance] += static_cast<char16_t>(buf[i] | buf[i + 1] << 8);
        }
        if (result == PipeReadResult::Ended) {
            ended.push_back(texts[instance]);
            texts.erase(instance);
        }
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_TRUE(ended == (std::vector<std::u16string>{u"aaxy", u"bbxy", u"ccxy"}));
}

TEST_F(PipeTest, InstanceCountBeyondOneWaitIsRefused) {
    CPipeServer server;
    EXPECT_FALSE(server.Initial(64, u"many", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
} // namespace pipetest
