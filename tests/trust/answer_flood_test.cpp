// The service's answer slots under a flood: commands that name a reply pipe kept busy, from
// a stranger's account or from a program under the web server's own, and commands that would
// have the service write into another account's pipe. Genuine runs beside them are answered.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trust/scene.h"
#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AnswerSlots : public Trust {
protected:
    // Waits until the service has said `what`, or 5 s have passed.
    static bool ServiceSays(Scene& scene, const std::string& what) {
        for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
            if (scene.CmdHandler().Stderr().find(what) != std::string::npos) {
                return true;
            }
            scene.CmdHandler().ReadLine(10ms); // collects what the service says
        }
        return false;
    }
};

struct Flood {
    const char* label;
    mode_t directoryMode;
    const char* role; // who floods
    const char* processes;
    const char* commands;
    const char* refusal; // what the service says of the commands over the share
};

class AnswerFlood : public AnswerSlots, public ::testing::WithParamInterface<Flood> {};

TEST_P(AnswerFlood, GenuineRunsBesideItAreAnsweredAtOnce) {
    const Flood& flood = GetParam();
    Scene scene(*accounts_, flood.directoryMode);
    ASSERT_TRUE(scene.StartLogServer());
    ASSERT_TRUE(scene.StartCmdHandler());
    auto flooder = scene.StartAs(
        flood.role, {TRUST_FLOODER, "always-busy", flood.processes, flood.commands, "4", "--busy"});
    const auto ready = flooder->ReadLine(5s);
    ASSERT_TRUE(ready && *ready == "ready\n") << flooder->Stdout() << flooder->Stderr();
    ASSERT_TRUE(ServiceSays(scene, "refused a command")) << scene.CmdHandler().Stderr();

    std::vector<std::unique_ptr<testsupport::ChildProcess>> atOnce;
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i) {
        atOnce.push_back(scene.StartPellorin());
    }
    for (auto& run : atOnce) {
        EXPECT_EQ(run->Wait(40s), 0);
        EXPECT_EQ(run->Stdout(), kRealList) << run->Pid();
    }
    // Six at once share this machine's cores with the flood: a second each, not in all.
    EXPECT_LT(Clock::now() - start, 2s) << "six runs at once";
    ASSERT_FALSE(HasFailure()) << scene.CmdHandler().Stderr();
    for (int i = 0; i < 6; ++i) {
        const e2e::RunResult run = scene.RunPellorin();
        EXPECT_EQ(run.output, kRealList) << "run " << i;
        EXPECT_LT(run.elapsed, 1s) << "run " << i;
    }
    flooder->Wait(10s);
    EXPECT_TRUE(flooder->Stdout().find("sent ") != std::string::npos) << flooder->Stderr();
    scene.CmdHandler().Signal(SIGTERM);
    EXPECT_EQ(scene.CmdHandler().Wait(5s), 0);
    EXPECT_NE(scene.CmdHandler().Stderr().find(flood.refusal), std::string::npos)
        << scene.CmdHandler().Stderr();
    if (HasFailure()) {
        for (const auto& l : scene.LogLines())
            std::fprintf(stderr, "%s\n", l.c_str());
        std::fprintf(stderr, "%s", scene.CmdHandler().Stderr().c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Flood, AnswerFlood,
                         ::testing::Values(Flood{"StrangerOneProcess", 01777, "attacker", "1", "40",
                                                 "its process has an answer running"},
                                           Flood{"StrangerManyProcesses", 01777, "attacker", "40",
                                                 "1", "its account holds its share"},
                                           Flood{"WebAccountProgram", 01770, "web", "1", "40",
                                                 "its process has an answer running"}),
                         [](const auto& param) { return std::string(param.param.label); });

// A command that names a pipe of another account (here the log server's) gets no answer
// there: the service would otherwise write a domain list into it on the sender's behalf.
class ForeignReplyPipe : public AnswerSlots, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignReplyPipe, IsNotWrittenTo) {
    Scene scene(*accounts_, 01777);
    ASSERT_TRUE(scene.StartLogServer());
    ASSERT_TRUE(scene.StartCmdHandler());
    const std::vector<std::string> flood = {TRUST_FLOODER, "Log_ServerNamePipe", "1", "1", "0"};
    auto sender = std::string(GetParam()) == "root"
                      ? std::make_unique<testsupport::ChildProcess>(
                            flood, e2e::CgiEnvironment({"KESTRANE_PIPE_DIR=" + scene.Pipes()}))
                      : scene.StartAs(GetParam(), flood);
    sender->Wait(10s);
    ASSERT_NE(sender->Stdout().find("sent 1"), std::string::npos) << sender->Stderr();
    EXPECT_TRUE(ServiceSays(scene, "refused to answer Log_ServerNamePipe"))
        << scene.CmdHandler().Stderr();
    EXPECT_EQ(scene.CmdHandler().Stderr().find("answered Log_ServerNamePipe"), std::string::npos);
    EXPECT_EQ(scene.RunPellorin().output, kRealList);
}

INSTANTIATE_TEST_SUITE_P(Sender, ForeignReplyPipe, ::testing::Values("attacker", "web", "root"));

} // namespace
} // namespace trust
