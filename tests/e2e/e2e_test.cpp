#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/services.h"
#include "tests/strict_json/strict_json.h"
#include "tests/support/wine.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Pellorin's answer for the two names CORP and LAB, byte for byte.
constexpr const char* kCorpAndLab = "Content-type: text/plain;charset=utf-8\n"
                                    "Pragma: no-cache\n"
                                    "\n"
                                    "{\n"
                                    "   \"ERROR\" : {\n"
                                    "      \"ERROR_CODE\" : 0\n"
                                    "   },\n"
                                    "   \"RESPONSE\" : {\n"
                                    "      \"NODES\" : [\n"
                                    "         {\n"
                                    "            \"NAME\" : \"CORP\"\n"
                                    "         },\n"
                                    "         {\n"
                                    "            \"NAME\" : \"LAB\"\n"
                                    "         }\n"
                                    "      ]\n"
                                    "   }\n"
                                    "}\n";

// The body after the header block is valid UTF-8 and JSON that a strict parser accepts.
bool BodyIsStrictJson(const std::string& response) {
    const std::size_t body = response.find("\n\n");
    if (body == std::string::npos) {
        return false;
    }
    const std::string_view text = std::string_view(response).substr(body + 2);
    return strictjson::IsWellFormedUtf8(text) && strictjson::Parse(text).has_value();
}

// A service the run does not trust is no service: its answer is -1 at once, whatever the
// case meant to show.
#define SKIP_UNLESS_SERVICES_TRUSTED()                                                     \
    if (!ServicesOfThisAccountAreTrusted())                                                \
    GTEST_SKIP() << "services of this account are not trusted here (on Windows, name their " \
                    "account in KESTRANE_SERVICE_SID)"

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(services_.StartLogServer()); }
    Services services_;
};

TEST_F(EndToEnd, AnswersWithTheServicesNames) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    const std::string domains = services_.WriteFile("domains.txt", "CORP\nLAB\n");
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--domains", domains}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, kCorpAndLab);
    EXPECT_TRUE(BodyIsStrictJson(run.output));
}

TEST_F(EndToEnd, NamesFileIsReadAsUtf8OnEverySystem) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    const std::string names = "Z\xC3\x9CRICH\n\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1\n";
    ASSERT_NO_FATAL_FAILURE(
        services_.StartCmdHandler({"--domains", services_.WriteFile("domains.txt", names)}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, ExpectedResponse(0, {"Z\xC3\x9CRICH", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"}));
}

struct ReplyCase {
    const char* label;
    std::u16string reply;
    std::vector<std::string> jsonNames; // as they appear between the JSON quotes, UTF-8
    std::vector<std::string> handlerArgs = {};
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.label;
}

class Replies : public EndToEnd, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, BecomeTheDocumentsNodes) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    const ReplyCase& c = GetParam();
    std::vector<std::string> args = {"--raw-reply",
                                     services_.WriteFile("reply.bin", Utf16Le(c.reply))};
    args.insert(args.end(), c.handlerArgs.begin(), c.handlerArgs.end());
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler(args));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, ExpectedResponse(0, c.jsonNames));
    EXPECT_TRUE(BodyIsStrictJson(run.output));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Replies,
    ::testing::Values(
        ReplyCase{"Empty", u"", {}}, ReplyCase{"LeadingLineFeed", u"\nDOM1", {}},
        ReplyCase{"NoTrailingLineFeed", u"DOM1\nDOM2", {"DOM1", "DOM2"}},
        ReplyCase{"TrailingLineFeed", u"DOM1\nDOM2\n", {"DOM1", "DOM2"}},
        ReplyCase{"EmptyLineEndsTheList", u"DOM1\n\nDOM2", {"DOM1"}},
        ReplyCase{"CrLfKeepsTheCarriageReturn", u"DOM1\r\nDOM2\r\n", {"DOM1\\r", "DOM2\\r"}},
        ReplyCase{"NulEndsTheReply", std::u16string(u"DOM1\nDO\0M2\nDOM3", 15), {"DOM1", "DO"}},
        ReplyCase{"LongNameIsCut", std::u16string(300, u'A'), {std::string(259, 'A')}},
        ReplyCase{"EqualNamesStayApart", u"SAME\nSAME", {"SAME", "SAME"}},
        ReplyCase{"QuoteBackslashControl",
                  u"a\"b\nc\\d\ne\u0001f\ng\th",
                  {"a\\\"b", "c\\\\d", "e\\u0001f", "g\\th"}},
        ReplyCase{"BeyondTheBasicPlane",
                  u"Z\u00DCRICH\n\U0001F600x\n\xD800lone",
                  {"Z\xC3\x9CRICH", "\xF0\x9F\x98\x80x", "\xEF\xBF\xBDlone"}},
        ReplyCase{"OneByteMessages", u"DOM1\nDOM2", {"DOM1", "DOM2"}, {"--chunk", "1"}},
        ReplyCase{"OddByteDropped", u"DOM1\nDOM2", {"DOM1", "DOM2"}, {"--chunk", "3"}}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(EndToEnd, NoServiceAnswersMinusOneAtOnce) {
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, ExpectedResponse(-1, {}));
    EXPECT_LT(run.elapsed, 2s);
}

// The directory of a host in no domain (Wine has none; nor has a Linux host without winbind):
// the service withdraws its pipe, every run answers -1 at once, and the service says why
// and stops cleanly: never a hang or a crash.
TEST_F(EndToEnd, TheDirectoryOfAHostInNoDomainAnswersMinusOneAtOnce) {
    const bool windows = !std::string(PELLORIN_EXE_SUFFIX).empty();
    if (windows ? !testsupport::WineVersion()
                : std::filesystem::exists("/run/samba/winbindd/pipe")) {
        GTEST_SKIP() << "this host may be in a domain (tests/directory cover a real one)";
    }
    testsupport::ChildProcess service(CmdHandlerCommand({"--source", "directory"}));
    std::this_thread::sleep_for(1s); // its first lookup
    for (int i = 0; i < 3; ++i) {
        const RunResult run = services_.RunPellorin();
        EXPECT_EQ(run.output, ExpectedResponse(-1, {}));
        EXPECT_LT(run.elapsed, 2s);
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(10s), 0) << service.Stderr();
    EXPECT_NE(service.Stderr().find("no list to serve"), std::string::npos) << service.Stderr();
}

TEST_F(EndToEnd, HangingServiceAnswersMinusOneWithinTheBound) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--hang"}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, ExpectedResponse(-1, {}));
    EXPECT_GE(run.elapsed, 29s);
    EXPECT_LT(run.elapsed, 40s);
}

// The query takes at most 1 Mi characters of answer and at most 131,072 names; an answer at
// either cap is served whole, one beyond it is a failed query.
struct CapCase {
    const char* label;
    std::u16string line; // repeated, each time with its line feed
    std::size_t lines;
    std::u16string tail; // after the lines
    bool served;
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.label;
}

class AnswerCaps : public EndToEnd, public ::testing::WithParamInterface<CapCase> {};

TEST_P(AnswerCaps, AtTheCapServedBeyondItFailed) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    const CapCase& c = GetParam();
    std::u16string reply;
    reply.reserve((c.line.size() + 1) * c.lines + c.tail.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.lines; ++i) {
        reply += c.line + u'\n';
        names.emplace_back(c.line.begin(), c.line.end());
    }
    reply += c.tail;
    if (!c.tail.empty()) {
        names.emplace_back(c.tail.begin(), c.tail.end());
    }
    const std::string file = services_.WriteFile("reply.bin", Utf16Le(reply));
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--raw-reply", file}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output == (c.served ? ExpectedResponse(0, names) : ExpectedResponse(-1, {})))
        << run.output.substr(0, 200);
}

// 43,690 lines of 24 characters and a last name of 16 make exactly 1,048,576 characters.
INSTANTIATE_TEST_SUITE_P(
    Caps, AnswerCaps,
    ::testing::Values(
        CapCase{"CharactersAtTheCap", u"DOMAIN-WITH-A-LONG-NAME", 43690, u"ABCDEFGHIJKLMNOP", true},
        CapCase{"CharactersBeyondTheCap", u"DOMAIN-WITH-A-LONG-NAME", 43690, u"ABCDEFGHIJKLMNOPQ", false},
        CapCase{"NamesAtTheCap", u"A", 131072, u"", true},
        CapCase{"NamesBeyondTheCap", u"A", 131072, u"B", false}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(EndToEnd, SlowServiceWithinTheBoundIsWaitedFor) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--delay-ms", "1500"}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, ExpectedResponse(0, {"CORP", "LAB", "Z\xC3\x9CRICH"}));
}

TEST_F(EndToEnd, RequestsTheConsoleCannotServeGetItsErrorResponse) {
    struct Case {
        std::vector<std::string> env;
        const char* status;
    };
    for (const Case& c : {Case{{"REQUEST_METHOD=DELETE"}, "Status: 405"},
                          Case{{"REQUEST_METHOD=POST", "CONTENT_LENGTH=abc"}, "Status: 400"}}) {
        SCOPED_TRACE(c.status);
        const RunResult run = services_.RunPellorin(c.env);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.output.starts_with(c.status)) << run.output;
        EXPECT_EQ(run.output.find("ERROR_CODE"), std::string::npos);
    }
}

TEST_F(EndToEnd, HundredRunsAtOnceAllGetTheirAnswer) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    // Room for all of them at once: on a slow machine more than an account's share of the
    // default 32 answers would be under way together, and the rest refused by design.
    ASSERT_NO_FATAL_FAILURE(
        services_.StartCmdHandler({"--source", "sample", "--max-answers", "200"}));
    const std::vector<std::string> before = services_.PipeEndpoints();
    std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
    for (int i = 0; i < 100; ++i) {
        runs.push_back(services_.StartPellorin());
    }
    const std::string expected = ExpectedResponse(0, {"CORP", "LAB", "Z\xC3\x9CRICH"});
    int right = 0;
    std::string wrong; // the first wrong run, to show what went wrong
    std::string wrongPid; // as a record names it
    for (auto& run : runs) {
        const auto code = run->Wait(60s);
        if (code == 0 && run->Stdout() == expected) {
            ++right;
        } else if (wrong.empty()) {
            wrong = "exit " + (code ? std::to_string(*code) : std::string("none")) + ": " +
                    run->Stdout() + run->Stderr();
            wrongPid = std::to_string(run->Pid());
        }
    }
    std::string itsTraces;
    if (!wrongPid.empty()) {
        const std::string pid = "\"pid\":" + wrongPid + ",";
        for (const std::string& line : services_.LogLines()) {
            if (line.find(pid) != std::string::npos) {
                itsTraces += line + "\n";
            }
        }
    }
    if (right != 100) {
        services_.StopCmdHandler(); // all it said, to the last line
    }
    EXPECT_EQ(right, 100) << wrong << "\nits traces:\n" << itsTraces << "the service said:\n"
                          << services_.CmdHandler().Stderr();
    std::vector<std::string> after = services_.PipeEndpoints();
    std::vector<std::string> sortedBefore = before;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sortedBefore); // no reply pipe left behind
}

TEST_F(EndToEnd, TheRunsTracesReachTheLogServer) {
    SKIP_UNLESS_SERVICES_TRUSTED();
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
    services_.RunPellorin();
    const auto has = [&](const std::vector<std::string>& parts) {
        for (int attempt = 0; attempt < 500; ++attempt) { // up to 10 s
            for (const std::string& line : services_.LogLines()) {
                if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) {
                        return line.find(p) != std::string::npos;
                    })) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    // The prefix names the module and the executable's file name, ".exe" and all on Windows.
    // The run sent them itself: the system's word on the sender agrees with the record's.
    EXPECT_TRUE(has({"\"level\":68,", "\"source\":\".\\\\Pellorin\",", "\"line\":42,",
                     "\"message\":\"[Pellorin][Pellorin" PELLORIN_EXE_SUFFIX "]Pellorin\",",
                     "\"forged\":false}"}));
    EXPECT_TRUE(has({"\"level\":8,", "\"source\":\".\\\\cmdao_OutputCmd\",", "\"line\":27,",
                     "[cmdao_PipeSendAndRecv] Send: CMDHO_GET_NT_DOMAIN\\tCMDHO_GET_NT_DOMAIN",
                     "\"forged\":false}"}));
}

} // namespace
} // namespace e2e
