// What an outsider does to the files and sockets around the services, and what it must not
// achieve: a run that prints a list the service did not send (the empty one included), a
// service kept from starting or from listening, a run's traces crowded out, a run made slow
// by the outsider's files.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Path(const Scene& scene, const std::u16string& pipe, const std::string& suffix) {
    return scene.Pipes() + "/" + Scene::Key(pipe) + suffix;
}

// Waits until `child` has said `what` on standard error, or 5 s have passed.
bool Says(testsupport::ChildProcess& child, const std::string& what) {
    for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
        if (child.Stderr().find(what) != std::string::npos) {
            return true;
        }
        child.ReadLine(10ms); // collects what it says
    }
    return false;
}

// Someone who worked out a genuine run's reply-pipe name sends a command naming it. The service
// must not connect to a pipe it will not answer: the run would read the empty connection as a
// whole, empty list and print code 0.
TEST_F(Trust, ACommandNamingSomeoneElsesReplyPipeIsNeverConnectedTo) {
    auto scene = OpenScene();
    scene->UseOpenLayout();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    const std::string replyPipe = "CMDHO_GET_NT_DOMAIN_worked_out";
    auto victim = scene->StartAs("web", {TRUST_VICTIM, replyPipe});
    const auto armed = victim->ReadLine(5s);
    ASSERT_TRUE(armed && *armed == "armed\n") << victim->Stdout() << victim->Stderr();

    auto flooder = scene->StartAs("attacker", {TRUST_FLOODER, replyPipe, "1", "1", "0"});
    EXPECT_EQ(Outcome(*flooder), "sent 1") << flooder->Stderr();
    EXPECT_TRUE(Says(scene->CmdHandler(), "refused to answer " + replyPipe))
        << scene->CmdHandler().Stderr();

    victim->Signal(SIGUSR1);
    EXPECT_EQ(Outcome(*victim), "answered 3: CORP LAB Z?RICH")
        << "the run took the outsider's command's connection for its answer";
}

// The web server's account (production) leaves things of every kind at the services' markers
// while they are down, or files at the names their next drafts would have. The directory is
// the services' own: they take their names back, say whose they were, and serve.
struct Leftover {
    const char* name;
    std::vector<std::string> (*attack)(const Scene& scene);
};

class MarkerLeftovers : public Trust, public ::testing::WithParamInterface<Leftover> {};

TEST_P(MarkerLeftovers, ServicesStartAndServeAndNameTheAccount) {
    auto scene = ProductionScene();
    auto attack = scene->AttackAs("web", GetParam().attack(*scene));
    ASSERT_EQ(attack->Wait(30s), 0) << attack->Stdout() << attack->Stderr();
    ASSERT_EQ(attack->Stdout().find("could not"), std::string::npos) << attack->Stdout();

    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler()) << scene->CmdHandler().Stderr();
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(scene->RunPellorin().output, kRealList) << "run " << run;
    }
    scene->StopServices();
    EXPECT_EQ(scene->LogLines().size(), 3 * kRecordsPerRun);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MarkerLeftovers,
    ::testing::Values(
        Leftover{"Symlinks",
                 [](const Scene& s) {
                     return std::vector<std::string>{"symlink", "/etc/passwd",
                                                     Path(s, kCommandPipe, ".lock"),
                                                     Path(s, kLogPipe, ".lock")};
                 }},
        Leftover{"Directories",
                 [](const Scene& s) {
                     return std::vector<std::string>{"plain-dir", Path(s, kCommandPipe, ".lock"),
                                                     Path(s, kLogPipe, ".lock")};
                 }},
        Leftover{"TheNextPidsDraftNames",
                 [](const Scene& s) {
                     return std::vector<std::string>{"draft-names", "400", s.Pipes(),
                                                     Scene::Key(kCommandPipe),
                                                     Scene::Key(kLogPipe)};
                 }}),
    [](const auto& param) { return std::string(param.param.name); });

// Where the directory is not the services' (root's open one), a stranger's symlink at the
// marker cannot be removed: the service says whose it is rather than a bare error.
TEST_F(Trust, AStrangersSymlinkInAnOpenDirectoryIsNamed) {
    auto scene = OpenScene();
    scene->UseOpenLayout();
    ASSERT_EQ(Outcome(*scene->Attack({"symlink", "/etc/passwd", Path(*scene, kCommandPipe, ".lock")})),
              "linked " + Path(*scene, kCommandPipe, ".lock"));
    EXPECT_FALSE(scene->StartCmdHandler());
    scene->CmdHandler().Wait(5s);
    EXPECT_NE(scene->CmdHandler().Stderr().find(Attacker().name), std::string::npos)
        << scene->CmdHandler().Stderr();
}

// The web server's account may connect to the services' sockets, and so set their times, over
// and over, having made the names where a listener would re-make its socket. The instances
// keep listening: runs are answered and every trace is stored, nothing is said of listening
// again, and the services leave nothing of theirs behind.
TEST_F(Trust, TouchedSocketsKeepListening) {
    auto scene = ProductionScene();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    std::vector<std::string> args = {"retouch", "4", Path(*scene, kLogPipe, ".0.msg")};
    for (int slot = 0; slot < 8; ++slot) {
        std::string suffix = "."; // not "." + ...: GCC 12 at -O3 sees an overflow
        suffix += std::to_string(slot);
        args.push_back(Path(*scene, kCommandPipe, suffix + ".msg"));
    }
    auto toucher = scene->AttackAs("web", args);
    std::this_thread::sleep_for(500ms); // its drafts are made, its touching under way
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        const e2e::RunResult result = scene->RunPellorin();
        EXPECT_EQ(result.output, kRealList) << "run " << run;
    }
    const std::string touched = Outcome(*toucher);
    ASSERT_TRUE(touched.starts_with("touched ") && touched != "touched 0") << touched;
    scene->CmdHandler().Signal(SIGTERM);
    scene->CmdHandler().Wait(5s);
    EXPECT_EQ(scene->CmdHandler().Stderr().find("cannot listen again"), std::string::npos)
        << scene->CmdHandler().Stderr();
    scene->StopServices();
    EXPECT_EQ(scene->LogLines().size(), kRuns * kRecordsPerRun);
    struct stat st {};
    for (const std::string& entry : scene->Entries()) {
        const std::string path = scene->Pipes() + "/" + entry;
        if (::lstat(path.c_str(), &st) == 0) {
            EXPECT_NE(st.st_uid, (*accounts_)["svc"].uid) << "the services left " << entry;
        }
    }
}

// Connectors that wait in connect(2) at the log server's one instance, again and again, take
// every turn from a client that only tries now and then. A run's traces wait in the same
// queue, in turn, and are all stored, whether the crowd hangs up at once or holds on.
class TraceCrowd : public Trust, public ::testing::WithParamInterface<int> {};

TEST_P(TraceCrowd, EveryRecordOfTheRunsBesideItIsStored) {
    auto scene = OpenScene();
    scene->UseOpenLayout();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    auto crowd = scene->Attack(
        {"crowd", "6", "4", std::to_string(GetParam()), Path(*scene, kLogPipe, ".0.msg")});
    std::this_thread::sleep_for(300ms);
    constexpr int kRuns = 8;
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_EQ(scene->RunPellorin().output, kRealList) << "run " << run;
    }
    const std::string got = Outcome(*crowd);
    ASSERT_TRUE(got.starts_with("got ") && got != "got 0") << got << ": the crowd never got in";
    scene->StopServices();
    EXPECT_EQ(scene->LogLines().size(), kRuns * kRecordsPerRun) << "the crowd " << got;
}

INSTANTIATE_TEST_SUITE_P(HoldMs, TraceCrowd, ::testing::Values(0, 2000),
                         [](const auto& param) { return "Hold" + std::to_string(param.param); });

// A stranger fills the open directory with files. A run does not look at each of them.
TEST_F(Trust, AStrangersFilesDoNotSlowRuns) {
    auto scene = OpenScene();
    scene->UseOpenLayout();
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    const auto medianRun = [&] {
        std::vector<Clock::duration> times;
        for (int run = 0; run < 3; ++run) {
            const e2e::RunResult result = scene->RunPellorin();
            EXPECT_EQ(result.output, kRealList);
            times.push_back(result.elapsed);
        }
        std::sort(times.begin(), times.end());
        return times[1];
    };
    const auto before = medianRun();
    auto fill = scene->Attack({"fill", scene->Pipes(), "100000"});
    ASSERT_EQ(Outcome(*fill), "made 100000");
    const auto after = medianRun();
    // Looking at 100,000 files costs a run about a second here.
    EXPECT_LT(after - before, 400ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(before).count() << " ms before, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms after";
}

} // namespace
} // namespace trust
