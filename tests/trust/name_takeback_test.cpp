// In the production layout the web server's account is in the directory's group, so while the
// services are down it can take their names: markers and sockets, held by a live process or
// left by a dead one. The directory is the services' own, and they take their names back.
#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;

struct Squatter {
    const char* name;
    int seconds;      // how long it holds on and puts its files back; 0: it is dead
    const char* mode; // of its markers
};

class NameTakeBack : public Trust, public ::testing::WithParamInterface<Squatter> {};

TEST_P(NameTakeBack, ServicesTakeTheirNamesBackAndServeOnlyThemselves) {
    const Squatter& squatter = GetParam();
    auto scene = ProductionScene();
    auto squat =
        scene->AttackAs("web", {"squat", std::to_string(squatter.seconds), squatter.mode,
                                scene->Pipes(), Scene::Key(kCommandPipe), Scene::Key(kLogPipe)});
    const auto line = squat->ReadLine(5s);
    ASSERT_TRUE(line && *line == "squatting 4\n") << line.value_or("") << squat->Stderr();
    if (squatter.seconds == 0) {
        ASSERT_EQ(squat->Wait(5s), 0);
    }

    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler());
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_EQ(scene->RunPellorin().output, kRealList) << "run " << run;
    }
    if (squatter.seconds > 0) {
        // It put its files back after the take-over, and still nobody reached them.
        const std::string outcome = Outcome(*squat);
        const std::string clean = "connections 0 received 0 remade ";
        ASSERT_TRUE(outcome.starts_with(clean))
            << outcome << ": a run connected to the squatter's files";
        EXPECT_GT(std::stoi(outcome.substr(clean.size())), 0) << outcome;
    }
    scene->CmdHandler().Signal(SIGTERM);
    scene->CmdHandler().Wait(5s);
    EXPECT_NE(scene->CmdHandler().Stderr().find(Web().name), std::string::npos)
        << scene->CmdHandler().Stderr() << ": the service does not say whose name it took back";
    scene->StopServices(); // the log server has stored everything it took
    EXPECT_EQ(scene->LogLines().size(), static_cast<std::size_t>(kRuns) * 6);
}

INSTANTIATE_TEST_SUITE_P(Squatters, NameTakeBack,
                         ::testing::Values(Squatter{"AliveWithOpenLockedMarkers", 4, "0666"},
                                           Squatter{"AliveWithPrivateMarkers", 4, "0600"},
                                           Squatter{"Dead", 0, "0600"}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace trust
