// The log-server client and the trace path end to end, against a real pipe server made with
// the platform's calls.
#include "debug/dbg_Trace.h"
#include "debug/logcl_Command.h"
#include "pipe/pipe_Account.h"
#include "platform/win32/test_hooks.h"
#include "tests/support/service_account.h"
#include "tests/debug/log_pipe_server.h"
#include "tests/debug/trace_fixture.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char16_t* kNoServerReport =
    u"[][debug_test]Need to Start LogServer for turn on debug log.";

// The eight fields of a received record: seven split at tabs, the message keeps the rest.
// Empty when the record does not end with its NUL.
std::vector<std::u16string> Fields(const LogPipeServer::Connection& connection) {
    std::u16string text = connection.Text();
    if (text.empty() || text.back() != u'\0') {
        return {};
    }
    text.pop_back();
    std::vector<std::u16string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 7; ++i) {
        const std::size_t tab = text.find(u'\t', start);
        if (tab == std::u16string::npos) {
            return {};
        }
        fields.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::u16string Decimal(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

class LogClient : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        win32_test::SetModuleFileName("C:\\A\\B\\C\\debug_test");
        // The log server of these tests runs under this account.
        testsupport::TrustThisAccountsServices(PIPE_SERVICE_SID_VARIABLE);
    }
};

TEST_F(LogClient, RecordTextAndBytesAreExact) {
    struct Case {
        const char* name;
        std::int32_t time;
        std::uint32_t processId;
        std::uint32_t threadId;
        std::int32_t level;
        const char16_t* sourceFile;
        std::int32_t line;
        const char16_t* message;
        std::u16string expected;
    };
    const Case cases[] = {
        {"tabs and line feeds go out unchanged", 1700000000, 4242, 17, 5, u".\\pipe_Util", 42,
         u"[P][x]a\tb\nc\n",
         u"LOG_WRITE\t1700000000\t4242\t17\t5\t.\\pipe_Util\t42\t[P][x]a\tb\nc\n"},
        {"ids of 2^31 and more stay unsigned", 0, 2147483648u, 4294967295u, 68, u".\\Pellorin", 1,
         u"m", u"LOG_WRITE\t0\t2147483648\t4294967295\t68\t.\\Pellorin\t1\tm"},
        {"negative numbers", -1, 1, 2, -5, u".\\s", -7, u"m",
         u"LOG_WRITE\t-1\t1\t2\t-5\t.\\s\t-7\tm"},
        {"empty source and message keep eight fields", 3, 4, 5, 6, u"", 7, u"",
         u"LOG_WRITE\t3\t4\t5\t6\t\t7\t"},
    };
    for (const Case& c : cases) {
        LogPipeServer server;
        ASSERT_TRUE(server.Created()) << server.CreateError();
        EXPECT_TRUE(logcl_LogWrite(c.time, c.processId, c.threadId, c.level, c.sourceFile, c.line,
                                   c.message))
            << c.name;
        ASSERT_TRUE(server.WaitForConnections(1)) << c.name;
        const auto connection = server.Connections().at(0);
        EXPECT_EQ(connection.Bytes(), RecordBytes(c.expected)) << c.name;
        EXPECT_EQ(Fields(connection).size(), 8u) << c.name;
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(LogClient, RecordGoesOutIn1024BytePieces) {
    // With one-digit numbers and an empty source file the fields around the message take 21
    // characters.
    struct Case {
        std::size_t recordLength;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {511, {1024}},
        {512, {1024, 2}},
        {4116, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 42}},
    };
    for (const Case& c : cases) {
        const std::u16string message(c.recordLength - 21, u'q');
        LogPipeServer server;
        ASSERT_TRUE(server.Created()) << server.CreateError();
        EXPECT_TRUE(logcl_LogWrite(1, 2, 3, 4, u"", 5, message.c_str()));
        ASSERT_TRUE(server.WaitForConnections(1));
        const auto connection = server.Connections().at(0);
        std::vector<std::size_t> sizes;
        for (const auto& piece : connection.pieces) {
            sizes.push_back(piece.size());
        }
        EXPECT_EQ(sizes, c.pieces) << c.recordLength;
        const std::u16string text = connection.Text();
        ASSERT_EQ(text.size(), c.recordLength + 1) << c.recordLength;
        EXPECT_EQ(text.back(), u'\0');
        EXPECT_EQ(text.substr(0, 21), u"LOG_WRITE\t1\t2\t3\t4\t\t5\t");
    }
}

TEST_F(LogClient, NoLogServerIsReportedOnceOnly) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(logcl_LogWrite(1, 2, 3, 4, u".\\s", 5, u"m"));
    }
    EXPECT_TRUE(g_bNeedStartReported);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].level, 5);
    EXPECT_EQ(Reports()[0].source, u".\\logcl_Command");
    EXPECT_EQ(Reports()[0].line, 93);
    EXPECT_EQ(Reports()[0].message, kNoServerReport);
}

TEST_F(LogClient, OtherOpenFailureIsReportedEveryTime) {
    // A byte-type pipe under the log server's name: the open succeeds, message mode does not.
    // One instance per attempt, as a failed client still holds the instance it opened.
    HANDLE instances[2];
    for (HANDLE& instance : instances) {
        instance = CreateNamedPipeW(u"\\\\.\\pipe\\Log_ServerNamePipe", PIPE_ACCESS_INBOUND,
                                    PIPE_TYPE_BYTE | PIPE_WAIT, 2, 0, 4096, 0, nullptr);
        ASSERT_NE(instance, INVALID_HANDLE_VALUE) << GetLastError();
    }
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        EXPECT_FALSE(logcl_LogWrite(1, 2, 3, 4, u".\\s", 5, u"m"));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
    for (HANDLE instance : instances) {
        CloseHandle(instance);
    }
    ASSERT_EQ(Reports().size(), 2u);
    for (const TraceLibReport& report : Reports()) {
        EXPECT_EQ(report.line, 98);
        EXPECT_EQ(report.source, u".\\logcl_Command");
        EXPECT_EQ(report.message.rfind(u"[][debug_test]Initial pipe client failed! err=", 0), 0u);
        EXPECT_NE(report.message, u"[][debug_test]Initial pipe client failed! err=2");
        EXPECT_NE(report.message, u"[][debug_test]Initial pipe client failed! err=0");
    }
    EXPECT_FALSE(g_bNeedStartReported);
}

// A server that accepts and then stops reading must not hold the caller: the write gives up
// after 2 seconds and counts as a failed send.
TEST_F(LogClient, StalledServerFailsTheSendWithinTwoSeconds) {
    struct Case {
        const char* name;
        LogPipeServer::Behaviour behaviour;
        bool timesOut;
    };
    const Case cases[] = {
        {"never reads", LogPipeServer::Behaviour::NeverRead, true},
        {"closes at once", LogPipeServer::Behaviour::CloseAtOnce, false},
    };
    // Far more than any pipe buffer holds, so the writes must wait for the reader.
    const std::u16string text(1'000'000, u'w');
    for (const Case& c : cases) {
        Reports().clear();
        LogPipeServer server(c.behaviour);
        ASSERT_TRUE(server.Created()) << server.CreateError();
        const auto start = Clock::now();
        EXPECT_FALSE(logcl_SendToLogServer(text.c_str())) << c.name;
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::milliseconds(3500)) << c.name;
        ASSERT_EQ(Reports().size(), 1u) << c.name;
        if (c.timesOut) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(1900)) << c.name;
            EXPECT_EQ(Reports()[0].line, 105) << c.name;
            EXPECT_EQ(Reports()[0].message, u"[][debug_test]pipe send failed!. err=1460");
        } else if (Reports()[0].line == 98) {
            // Dropped before the client had set up its end (Windows then fails the set-up,
            // seen under Wine): a failure of its own, reported as such.
            EXPECT_EQ(Reports()[0].message.rfind(u"[][debug_test]Initial pipe client failed! err=",
                                                 0),
                      0u);
        } else {
            EXPECT_EQ(Reports()[0].line, 105) << c.name;
            EXPECT_EQ(Reports()[0].message.rfind(u"[][debug_test]pipe send failed!. err=", 0), 0u);
        }
    }
}

// The whole road of one trace: gate, message, record, pipe.
TEST_F(LogClient, TraceArrivesAsOneRecord) {
    ASSERT_TRUE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false));
    LogPipeServer server;
    ASSERT_TRUE(server.Created()) << server.CreateError();
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    dbg_Trace(68, u".\\Pellorin", 42, u"Pellorin");
    const auto after = static_cast<std::int32_t>(std::time(nullptr));
    ASSERT_TRUE(server.WaitForConnections(1));
    const auto fields = Fields(server.Connections().at(0));
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0], u"LOG_WRITE");
    const std::int32_t time = std::stoi(std::string(fields[1].begin(), fields[1].end()));
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(fields[2], Decimal(GetCurrentProcessId()));
    EXPECT_EQ(fields[3], Decimal(GetCurrentThreadId()));
    EXPECT_EQ(fields[4], u"68");
    EXPECT_EQ(fields[5], u".\\Pellorin");
    EXPECT_EQ(fields[6], u"42");
    EXPECT_EQ(fields[7], u"[Pellorin][debug_test]Pellorin");
    // A good send leaves the route on and the counter untouched.
    EXPECT_EQ(g_bLogServerOn, 1);
    EXPECT_EQ(g_nGateCalls, 0);
    EXPECT_TRUE(Reports().empty());
}

// After a failed send the route is off: the next ten traces and a check at 5000 ms are
// dropped; the 11th trace after more than 5000 ms reaches the server that has come up.
TEST_F(LogClient, RouteComesBackAfterMoreThan5000Ms) {
    win32_test::SetTickCount(1000);
    dbg_Trace(5, u".\\s", 0, u"no server yet");
    EXPECT_EQ(g_bLogServerOn, 0);
    EXPECT_EQ(g_dwLastFailTick, 1000u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].line, 93);

    LogPipeServer server;
    ASSERT_TRUE(server.Created()) << server.CreateError();
    for (int i = 1; i <= 10; ++i) {
        dbg_Trace(5, u".\\s", i, u"dropped %d", i);
    }
    win32_test::SetTickCount(6000);
    dbg_Trace(5, u".\\s", 11, u"dropped at 5000 ms");
    win32_test::SetTickCount(6001);
    for (int i = 12; i <= 21; ++i) {
        dbg_Trace(5, u".\\s", i, u"dropped %d", i);
    }
    EXPECT_EQ(g_bLogServerOn, 0);
    dbg_Trace(5, u".\\s", 22, u"sent %d", 22);
    EXPECT_EQ(g_bLogServerOn, 1);
    // The stand-in serves one client at a time: let it take the first before the next comes.
    ASSERT_TRUE(server.WaitForConnections(1));
    dbg_Trace(5, u".\\s", 23, u"sent %d", 23);
    ASSERT_TRUE(server.WaitForConnections(2));
    server.Stop();
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u); // nothing else got through
    EXPECT_EQ(Fields(connections[0]).at(7), u"[][debug_test]sent 22");
    EXPECT_EQ(Fields(connections[1]).at(7), u"[][debug_test]sent 23");
    EXPECT_EQ(Reports().size(), 1u);
}

// The "no log server" report is made once per process, however many attempts fail.
TEST_F(LogClient, RetriesWithoutServerReportNothingMore) {
    win32_test::SetTickCount(0);
    dbg_Trace(5, u".\\s", 1, u"first");
    for (DWORD tick : {5001u, 10002u, 15003u}) {
        win32_test::SetTickCount(tick);
        for (int i = 0; i < 11; ++i) {
            dbg_Trace(5, u".\\s", 2, u"again");
        }
        EXPECT_EQ(g_dwLastFailTick, tick); // a new attempt failed at this tick
        EXPECT_EQ(g_bLogServerOn, 0);
    }
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].message, kNoServerReport);
}

TEST_F(LogClient, TraceLibNeverReachesTheLogServer) {
    LogPipeServer server;
    ASSERT_TRUE(server.Created()) << server.CreateError();
    for (std::int32_t routeOn : {1, 0}) {
        g_bLogServerOn = routeOn;
        dbg_TraceLib(5, u".\\logcl_Command", 98, u"Initial pipe client failed! err=%d", 5);
    }
    g_bLogServerOn = 1;
    dbg_Trace(5, u".\\s", 1, u"via the log server");
    ASSERT_TRUE(server.WaitForConnections(1));
    server.Stop();
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_NE(connections[0].Text().find(u"via the log server"), std::u16string::npos);
    // The library route's messages went to the library route only.
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].message, u"[][debug_test]Initial pipe client failed! err=5");
}

} // namespace
