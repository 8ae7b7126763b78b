// A service stopped in the middle of a long answer, as a restart or an upgrade stops it: on
// SIGTERM the run still gets the whole list; killed, it may get fewer names, but never a name
// the service did not send.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/services.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// 20,000 names of one width, so that no cut name is another name.
class LongAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string file;
        char name[16];
        for (int i = 0; i < 20000; ++i) {
            std::snprintf(name, sizeof name, "NAME%05d", i);
            names_.emplace_back(name);
            file += names_.back() + "\n";
        }
        domains_ = services_.WriteFile("domains.txt", file);
    }

    // 1,024-byte messages 5 ms apart: about two seconds of answer.
    void StartService() {
        ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler(
            {"--domains", domains_, "--pause-ms", "5", "--instances", "1"}));
    }

    // The names a run printed, in order.
    static std::vector<std::string> Printed(const std::string& output) {
        static const std::regex kName("\"NAME\" : \"([^\"]*)\"");
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(output.begin(), output.end(), kName);
             it != std::sregex_iterator(); ++it) {
            names.push_back((*it)[1]);
        }
        return names;
    }

    Services services_;
    std::vector<std::string> names_;
    std::string domains_;
};

TEST_F(LongAnswer, StoppedMidAnswerTheRunGetsTheWholeList) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    auto run = services_.StartPellorin();
    std::this_thread::sleep_for(500ms); // well into the answer
    services_.CmdHandler().Signal(SIGTERM);
    EXPECT_EQ(run->Wait(30s), 0);
    EXPECT_EQ(services_.CmdHandler().Wait(30s), 0) << services_.CmdHandler().Stderr();
    // Not EXPECT_EQ: gtest's diff of two 5 MB texts would take minutes.
    const std::string& out = run->Stdout();
    EXPECT_TRUE(out == ExpectedResponse(0, names_)) << Printed(out).size() << " names";
    EXPECT_TRUE(services_.PipeEndpoints().empty());
}

// Listening stops at once: a run that comes during the drain is told at once that there is
// no service, rather than waiting on it.
TEST_F(LongAnswer, NoCommandIsTakenWhileDraining) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    auto first = services_.StartPellorin();
    std::this_thread::sleep_for(500ms);
    services_.CmdHandler().Signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    const RunResult late = services_.RunPellorin();
    EXPECT_EQ(late.output, ExpectedResponse(-1, {}));
    EXPECT_LT(late.elapsed, 5s);
    EXPECT_EQ(first->Wait(30s), 0);
    EXPECT_TRUE(first->Stdout() == ExpectedResponse(0, names_)) << Printed(first->Stdout()).size();
    EXPECT_EQ(services_.CmdHandler().Wait(30s), 0);
}

// An answer that outlasts the drain time is cut when it ends, and the service says so.
TEST_F(LongAnswer, AnAnswerPastTheDrainTimeIsCutAndReported) {
    ASSERT_NO_FATAL_FAILURE(
        services_.StartCmdHandler({"--domains", domains_, "--pause-ms", "5", "--drain-ms", "300"}));
    auto run = services_.StartPellorin();
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    services_.CmdHandler().Signal(SIGTERM);
    EXPECT_EQ(services_.CmdHandler().Wait(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(run->Wait(30s), 0);
    const std::vector<std::string> printed = Printed(run->Stdout());
    EXPECT_LT(printed.size(), names_.size());
    EXPECT_TRUE(std::equal(printed.begin(), printed.end(), names_.begin()));
    const std::string& err = services_.CmdHandler().Stderr();
    EXPECT_NE(err.find("the drain time is over: cutting 1 running answer(s)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("cut the answer on"), std::string::npos) << err;
}

// Killed at any point, the service leaves the run with a first part of the list: whole
// names, each one it sent, in its order.
TEST_F(LongAnswer, KilledMidAnswerTheRunNeverPrintsACutName) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> killAfterMs(150, 1500);
    int shortened = 0;
    for (int round = 0; round < 12; ++round) {
        ASSERT_NO_FATAL_FAILURE(StartService());
        auto run = services_.StartPellorin();
        const int after = killAfterMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        services_.CmdHandler().Kill();
        services_.CmdHandler().Wait(5s);
        EXPECT_EQ(run->Wait(30s), 0);
        const std::vector<std::string> printed = Printed(run->Stdout());
        ASSERT_LE(printed.size(), names_.size());
        EXPECT_TRUE(std::equal(printed.begin(), printed.end(), names_.begin()))
            << "round " << round << ", killed after " << after << " ms: the last of "
            << printed.size() << " names is " << (printed.empty() ? "-" : printed.back());
        shortened += printed.size() < names_.size() ? 1 : 0;
    }
    EXPECT_GT(shortened, 0) << "no kill landed inside an answer";
}

} // namespace
} // namespace e2e
