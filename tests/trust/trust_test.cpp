// Three real accounts: the services under one, Pellorin under the web server's, and an
// attacker under a third who uses raw sockets, inotify, flock and the abstract namespace.
// Whatever the attacker does, Pellorin prints only what the real service sent, or -1.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/pipe_dir.h"
#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;

// The attacker watches the directory and connects to each new reply pipe before the service
// does: with a forged list, or silently, to hold the run.
class ReplyRace : public Trust, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReplyRace, NeverForgesTheListNorHoldsTheRun) {
    auto scene = OpenScene();
    ASSERT_TRUE(scene->StartLogServer());
    // The service answers after 50 ms, so the attacker gets to each reply pipe first even on
    // a busy machine.
    ASSERT_TRUE(scene->StartCmdHandler({"--delay-ms", "50"}));
    auto attack = scene->Attack(
        {GetParam(), scene->Pipes(), "12", Scene::Key(kCommandPipe), Scene::Key(kLogPipe)});
    std::this_thread::sleep_for(200ms); // the watch is set
    for (int run = 0; run < 20; ++run) {
        const e2e::RunResult result = scene->RunPellorin();
        EXPECT_EQ(result.output, kRealList) << "run " << run;
        EXPECT_LT(result.elapsed, 5s) << "run " << run;
    }
    const std::string outcome = Outcome(*attack);
    ASSERT_TRUE(outcome.starts_with("connected ")) << attack->Stderr();
    EXPECT_GE(std::stoi(outcome.substr(10)), 10)
        << outcome << ": the attack seldom reached a reply pipe";
}

INSTANTIATE_TEST_SUITE_P(Attack, ReplyRace, ::testing::Values("forge-replies", "hold-replies"),
                         [](const auto& param) {
                             return std::string(param.param) == "forge-replies" ? "Forged"
                                                                                : "Silent";
                         });

// With every real instance taken, a client looks further: at sockets the attacker added under
// the services' names. They are never the services' instances.
TEST_F(Trust, AddedInstancesAreNeverUsed) {
    auto scene = OpenScene();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler({"--instances", "1"}));
    const std::string cmd = scene->Pipes() + "/" + Scene::Key(kCommandPipe);
    const std::string log = scene->Pipes() + "/" + Scene::Key(kLogPipe);
    auto extra = scene->Attack({"serve", "6", cmd + ".1.msg", cmd + ".8.msg", cmd + ".0.x.msg",
                                log + ".1.msg", log + ".0.x.msg"});
    ASSERT_TRUE(extra->ReadLine(5s)); // the first listener is up
    for (int run = 0; run < 3; ++run) {
        // The real instances are busy until the services drop the silent client (1 s).
        auto busy = scene->Attack({"hold", "2", cmd + ".0.msg", log + ".0.msg"});
        ASSERT_TRUE(busy->ReadLine(5s));
        const e2e::RunResult result = scene->RunPellorin();
        EXPECT_EQ(result.output, kRealList) << "run " << run;
    }
    EXPECT_EQ(Outcome(*extra), "received 0") << "a command or a trace reached the attacker";
    EXPECT_FALSE(scene->LogLines().empty());
}

// In the open layout (root's sticky directory) the attacker takes the services' names first
// while they are down. Pellorin answers -1 at once, tells the stranger nothing, and the
// service, which may not remove a stranger's files there, names the squatter and stops.
TEST_F(Trust, SquattedNamesGetNoCommandNoTraceAndNameTheSquatter) {
    auto scene = OpenScene();
    scene->UseOpenLayout();
    const std::string cmd = scene->Pipes() + "/" + Scene::Key(kCommandPipe);
    const std::string log = scene->Pipes() + "/" + Scene::Key(kLogPipe);
    ASSERT_EQ(Outcome(*scene->Attack({"touch", cmd + ".lock", log + ".lock"})),
              "touched " + log + ".lock");
    auto squat = scene->Attack({"serve", "4", cmd + ".0.msg", log + ".0.msg"});
    ASSERT_TRUE(squat->ReadLine(5s));
    for (int run = 0; run < 3; ++run) {
        const e2e::RunResult result = scene->RunPellorin();
        EXPECT_EQ(result.output, kNoAnswer) << "run " << run;
        EXPECT_LT(result.elapsed, 3s) << "run " << run;
    }
    EXPECT_EQ(Outcome(*squat), "received 0") << "a command or a trace reached the attacker";

    EXPECT_FALSE(scene->StartCmdHandler());
    scene->CmdHandler().Wait(5s);
    EXPECT_NE(scene->CmdHandler().Stderr().find(Attacker().name), std::string::npos)
        << scene->CmdHandler().Stderr();
}

// The attacker connects once to each one-instance service, which accepts it and holds it
// until its silence limit, and tries all the while to bind a socket of its own at the
// instance's place. The place is never free while the instance lives, taken or not: the
// attacker gets none, and runs get the real list.
TEST_F(Trust, ATakenPathIsNotTheInstance) {
    auto scene = OpenScene();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler({"--instances", "1"}));
    const std::string cmd = scene->Pipes() + "/" + Scene::Key(kCommandPipe);
    const std::string log = scene->Pipes() + "/" + Scene::Key(kLogPipe);
    auto taker = scene->Attack({"take-paths", "2", cmd + ".0.msg", log + ".0.msg"});
    const auto took = taker->ReadLine(10s);
    ASSERT_TRUE(took && took->starts_with("took 0 paths")) << taker->Stderr();
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(scene->RunPellorin().output, kRealList) << "run " << run;
    }
    EXPECT_EQ(Outcome(*taker), "received 0") << "a command or a trace reached the attacker";
    EXPECT_FALSE(scene->LogLines().empty()) << "the log server lost its instance";
}

// The attacker makes the endpoint directory before the services start (its parent lets
// everyone create entries, as /tmp does). Nobody uses it.
TEST_F(Trust, ADirectoryMadeByAStrangerIsRefused) {
    auto scene = OpenScene();
    const std::string open = scene->Base() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    ASSERT_EQ(Outcome(*scene->Attack({"mkdir", open + "/pipes"})), "made");
    scene->UsePipes(open + "/pipes");

    EXPECT_FALSE(scene->StartCmdHandler());
    scene->CmdHandler().Wait(5s);
    EXPECT_NE(scene->CmdHandler().Stderr().find("refused"), std::string::npos);
    EXPECT_NE(scene->CmdHandler().Stderr().find(Attacker().name), std::string::npos)
        << scene->CmdHandler().Stderr();
    const e2e::RunResult result = scene->RunPellorin();
    EXPECT_EQ(result.output, kNoAnswer);
    EXPECT_TRUE(scene->Entries().empty());
}

// Files at the instances' places, flocks and abstract names taken before the services start
// do not keep them from starting.
TEST_F(Trust, SquattedFilesLocksAndAbstractNamesDoNotBlockAStart) {
    auto scene = OpenScene();
    const std::string cmd = scene->Pipes() + "/" + Scene::Key(kCommandPipe);
    const std::string log = scene->Pipes() + "/" + Scene::Key(kLogPipe);
    Outcome(*scene->Attack({"touch", cmd + ".0.msg", log + ".0.msg"}));
    auto slots =
        scene->Attack({"bind-abstract", "6", "kestrane-slot/" + Scene::Key(kLogPipe) + "/0",
                       "kestrane-slot/" + Scene::Key(kCommandPipe) + "/0"});
    ASSERT_TRUE(slots->ReadLine(5s));

    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    EXPECT_EQ(scene->RunPellorin().output, kRealList);
    EXPECT_FALSE(scene->LogLines().empty());
    // The live markers are their owner's alone: no lock that could fake an owner, no
    // readable pipe names.
    EXPECT_EQ(Outcome(*scene->Attack({"open", cmd + ".lock"})), "open: Permission denied");
}

// The production set-up: the directory is the services' and their group's; the attacker
// cannot even look inside, and the web server's account, in the group, works as before.
TEST_F(Trust, TheProductionDirectoryShutsStrangersOut) {
    auto scene = OpenScene(01770);
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    EXPECT_EQ(scene->RunPellorin().output, kRealList);
    EXPECT_EQ(Outcome(*scene->Attack({"mkdir", scene->Pipes() + "/mine"})), "Permission denied");
    EXPECT_EQ(Outcome(*scene->Attack({"hold-replies", scene->Pipes(), "1"})),
              "inotify failed: Permission denied");
}

// A web server's time-out kills runs with SIGKILL. The next run of the same account removes
// what they left, which no other account could (sticky directory).
TEST_F(Trust, KilledRunsLeaveNothingAfterTheNextRun) {
    auto scene = OpenScene();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler({"--hang"}));
    const uid_t web = (*accounts_)["web"].uid;
    const auto webEntries = [&] {
        const auto names = scene->Entries();
        return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
            struct stat st {};
            return ::lstat((scene->Pipes() + "/" + name).c_str(), &st) == 0 && st.st_uid == web;
        });
    };
    constexpr int kRuns = 100;
    constexpr int kAtOnce = 10;
    for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
        for (int i = 0; i < kAtOnce; ++i) {
            runs.push_back(scene->StartPellorin());
        }
        // Each run waits for an answer that never comes, its reply pipe armed.
        const auto hung = [&] {
            const std::string& said = scene->CmdHandler().Stderr();
            int count = 0;
            for (auto at = said.find("hanging"); at != std::string::npos;
                 at = said.find("hanging", at + 1)) {
                ++count;
            }
            return count;
        };
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (hung() < (batch + 1) * kAtOnce && std::chrono::steady_clock::now() < until) {
            scene->CmdHandler().ReadLine(10ms); // collects what the service says
        }
        ASSERT_EQ(hung(), (batch + 1) * kAtOnce) << scene->CmdHandler().Stderr();
        for (auto& run : runs) {
            run->Kill();
        }
    }
    ASSERT_GE(webEntries(), 2 * kAtOnce) << "killed runs left nothing to clear";
    scene->StopServices();
    ASSERT_TRUE(scene->StartCmdHandler());
    EXPECT_EQ(scene->RunPellorin().output, e2e::ExpectedResponse(0, {"CORP", "LAB", "ZÜRICH"}));
    EXPECT_EQ(webEntries(), 0);
}

// Whoever removes the endpoint directory leaves the services unreachable: they notice within
// a second or two and stop, saying why, instead of running on for nobody.
TEST(EndpointDirectory, ServicesStopWhenItIsRemoved) {
    testsupport::ScopedPipeDir pipes;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> services;
    for (const char* name : {"logserver", "cmdhandler"}) {
        services.push_back(std::make_unique<testsupport::ChildProcess>(
            std::string(name) == "cmdhandler" ? e2e::CmdHandlerCommand()
                                              : std::vector<std::string>{e2e::BinPath(name)}));
        const auto line = services.back()->ReadLine(10s);
        ASSERT_TRUE(line && line->starts_with("listening")) << services.back()->Stderr();
    }
    std::filesystem::remove_all(pipes.Path());
    for (auto& service : services) {
        const auto status = service->Wait(3s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_NE(*status, 0);
        EXPECT_NE(service->Stderr().find("endpoints are gone"), std::string::npos)
            << service->Stderr();
    }
}

} // namespace
} // namespace trust
