// Pellorin's trace records reach the log server whatever umask the services start with: an
// instance that listens again is never found at its place with a mode narrower than its
// own, where the web server's account (only in the directory's group) would be refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sanitizer_limits.h"
#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;

// Runs one after the other, then rounds of runs at once: enough that a narrow instant shows
// on this machine in a few seconds. scripts/soak-umask.sh runs 400, and 3 rounds of 200.
struct Load {
    int sequential = 150 / testsupport::kSanitizedBurstDivisor;
    int rounds = 2;
    int atOnce = 60 / testsupport::kSanitizedBurstDivisor;
};

class TracesUnderUmask : public Trust, public ::testing::WithParamInterface<mode_t> {
protected:
    static Load Sizes() {
        Load load;
        // PELLORIN_TRACE_LOAD="SEQUENTIAL ROUNDS AT_ONCE" for a soak.
        if (const char* env = std::getenv("PELLORIN_TRACE_LOAD")) {
            std::sscanf(env, "%d %d %d", &load.sequential, &load.rounds, &load.atOnce);
        }
        return load;
    }
};

TEST_P(TracesUnderUmask, EveryRecordOfEveryRunIsStored) {
    const Load load = Sizes();
    auto scene = ProductionScene();
    scene->SetServiceUmask(GetParam());
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler({"--max-answers", std::to_string(load.atOnce)}));

    // The records stored once `expected` are, or once none has come for a while.
    const auto stored = [&](std::size_t expected) {
        std::size_t count = scene->LogLines().size();
        for (auto quiet = std::chrono::steady_clock::now() + 1s;
             count < expected && std::chrono::steady_clock::now() < quiet;) {
            std::this_thread::sleep_for(10ms);
            if (const std::size_t now = scene->LogLines().size(); now != count) {
                count = now;
                quiet = std::chrono::steady_clock::now() + 1s;
            }
        }
        return count;
    };
    int answered = 0;
    for (int run = 0; run < load.sequential; ++run) {
        answered += scene->RunPellorin().output == kRealList ? 1 : 0;
    }
    const std::size_t sequential = static_cast<std::size_t>(load.sequential) * kRecordsPerRun;
    EXPECT_EQ(stored(sequential), sequential)
        << load.sequential << " runs one after the other, services under umask 0" << std::oct
        << GetParam();
    for (int round = 0; round < load.rounds; ++round) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
        for (int i = 0; i < load.atOnce; ++i) {
            runs.push_back(scene->StartPellorin());
        }
        for (auto& run : runs) {
            run->Wait(60s);
            answered += run->Stdout() == kRealList ? 1 : 0;
        }
    }
    const int runs = load.sequential + load.rounds * load.atOnce;
    EXPECT_EQ(answered, runs);
    scene->StopServices(); // the log server has stored everything it took
    EXPECT_EQ(scene->LogLines().size() - std::min(scene->LogLines().size(), sequential),
              static_cast<std::size_t>(load.rounds * load.atOnce) * kRecordsPerRun)
        << load.rounds << " rounds of " << load.atOnce << " runs at once, services under umask 0"
        << std::oct << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Services, TracesUnderUmask, ::testing::Values(022, 077),
                         [](const auto& param) {
                             return param.param == 022 ? std::string("Umask022")
                                                       : std::string("Umask077");
                         });

} // namespace
} // namespace trust
