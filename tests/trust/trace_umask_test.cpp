// Pellorin's trace records reach the log server whatever umask the services start with: an
// instance that listens again is never found at its place with a mode narrower than its
// own, where the web server's account (only in the directory's group) would be refused.
//
// What the trace route guarantees is checked, not more: a trace waits at most 2 s for the log
// server's one instance, and a run whose trace waited that long drops the rest of its traces
// (the route is off for 5 s), so in a burst of runs on a busy machine some runs lose their
// last records by design. A run that took less than 2 s cannot have waited that long, and a
// refused connection fails at once: every one of its records must be there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sanitizer_limits.h"
#include "tests/trust/trust_fixture.h"

namespace trust {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a trace may wait for the log server (debug/logcl_Command.cpp).
constexpr auto kTraceBound = 2s;
// The shortest wait after which a run gives up on the service (pipe/pipe_Util.cpp).
constexpr auto kAnswerBound = 20s;

// Runs one after the other, then rounds of runs at once: enough that a narrow instant shows
// on this machine in a few seconds. scripts/soak-umask.sh runs 400, and 3 rounds of 200.
struct Load {
    int sequential = 150 / testsupport::kSanitizedBurstDivisor;
    int rounds = 2;
    int atOnce = 60 / testsupport::kSanitizedBurstDivisor;
};

struct TracedRun {
    std::string pid; // as its records claim it
    Clock::duration took;
    std::string output;
};

// Starts `count` runs at once and waits for them all, noting when each ended (not reaping
// it, so that its output is still collected whole afterwards).
std::vector<TracedRun> RunsAtOnce(const Scene& scene, int count) {
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    std::vector<Clock::time_point> starts;
    for (int i = 0; i < count; ++i) {
        starts.push_back(Clock::now());
        children.push_back(scene.StartPellorin());
    }
    std::vector<Clock::duration> took(children.size(), Clock::duration::zero());
    for (std::size_t left = children.size(); left > 0 && Clock::now() - starts[0] < 60s;) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            siginfo_t info{};
            if (took[i] == Clock::duration::zero() &&
                ::waitid(P_PID, static_cast<id_t>(children[i]->Pid()), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0) {
                took[i] = Clock::now() - starts[i];
                --left;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    std::vector<TracedRun> runs;
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i]->Wait(60s);
        runs.push_back({std::to_string(children[i]->Pid()),
                        took[i] == Clock::duration::zero() ? 60s : took[i], children[i]->Stdout()});
    }
    return runs;
}

// "pid":N of each record line.
std::string PidOf(const std::string& line) {
    const std::size_t at = line.find("\"pid\":");
    return at == std::string::npos ? "" : line.substr(at + 6, line.find(',', at) - at - 6);
}

// The processes whose connection the log server dropped ("dropped a silent client (pid N, …)"),
// another bound of the route's.
std::set<std::string> DroppedPids(const std::string& said) {
    std::set<std::string> pids;
    const std::string tag = " client (pid ";
    for (std::size_t at = said.find(tag); at != std::string::npos; at = said.find(tag, at + 1)) {
        const std::size_t start = at + tag.size();
        pids.insert(said.substr(start, said.find_first_of(",)", start) - start));
    }
    return pids;
}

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

TEST_P(TracesUnderUmask, EveryRecordOfEveryRunWithinTheTraceBoundIsStored) {
    const Load load = Sizes();
    auto scene = ProductionScene();
    scene->SetServiceUmask(GetParam());
    ASSERT_TRUE(scene->StartLogServer());
    ASSERT_TRUE(scene->StartCmdHandler({"--max-answers", std::to_string(load.atOnce)}));

    std::vector<TracedRun> runs;
    for (int run = 0; run < load.sequential; ++run) {
        const std::vector<TracedRun> one = RunsAtOnce(*scene, 1);
        runs.insert(runs.end(), one.begin(), one.end());
    }
    for (int round = 0; round < load.rounds; ++round) {
        const std::vector<TracedRun> burst = RunsAtOnce(*scene, load.atOnce);
        runs.insert(runs.end(), burst.begin(), burst.end());
    }
    scene->StopServices(); // the log server has stored everything it took
    const std::string& said = scene->LogServerSaid();
    const std::set<std::string> dropped = DroppedPids(said);
    std::map<std::string, std::size_t> stored;
    for (const std::string& line : scene->LogLines()) {
        ++stored[PidOf(line)];
    }

    std::size_t lost = 0;
    std::string incomplete; // runs within the bound whose records are not all there
    for (const TracedRun& run : runs) {
        // The list, or no answer once the run waited out a bound of its own (a busy service
        // pipe 20 s, the answer 30 s), as a starved machine can make it.
        if (run.output != kRealList) {
            EXPECT_TRUE(run.output == kNoAnswer && run.took >= kAnswerBound)
                << "run " << run.pid << " took "
                << std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count()
                << " ms and printed:\n"
                << run.output;
        }
        const std::size_t got = stored[run.pid];
        EXPECT_LE(got, kRecordsPerRun) << "run " << run.pid;
        lost += kRecordsPerRun - std::min(got, kRecordsPerRun);
        if (run.took >= kTraceBound || dropped.count(run.pid) != 0) {
            continue;
        }
        if (got != kRecordsPerRun) {
            incomplete +=
                "\nrun " + run.pid + ": " + std::to_string(got) + " records in " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count()) +
                " ms";
        }
    }
    EXPECT_EQ(incomplete, "") << "services under umask 0" << std::oct << GetParam()
                              << "; the log server said:\n"
                              << said;
    // Whatever the log server took, it stored: nothing bad, nothing refused, nothing lost.
    EXPECT_NE(said.find(" 0 bad, 0 not stored, 0 refused past"), std::string::npos) << said;
    std::printf("%zu runs, %zu of %zu records not stored (runs that waited out the trace "
                "bound or were dropped)\n",
                runs.size(), lost, runs.size() * kRecordsPerRun);
}

INSTANTIATE_TEST_SUITE_P(Services, TracesUnderUmask, ::testing::Values(022, 077),
                         [](const auto& param) {
                             return param.param == 022 ? std::string("Umask022")
                                                       : std::string("Umask077");
                         });

} // namespace
} // namespace trust
