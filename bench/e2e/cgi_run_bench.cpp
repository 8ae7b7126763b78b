// Whole CGI runs, as a web server makes them: Pellorin answering a GET against a listening
// command-handler service and log server, beside a minimal static program that writes the
// same response. Reports the median wall time of each and their ratio.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/e2e/bench_services.h"
#include "bench/e2e/timed_run.h"

namespace {

using namespace std::chrono_literals;
using e2ebench::BinPath;
using e2ebench::Median;

constexpr int kRuns = 60;
// Well past Pellorin's own 30-second bound on the service, so a hang shows as its own answer.
constexpr std::chrono::milliseconds kRunBound = 60s;
constexpr double kGoalRatio = 2.0;

struct Program {
    std::string path;
    std::vector<double> wallMs; // one entry per timed run
};

struct Bench {
    std::vector<std::string> env;
    std::string response; // what both programs must write, byte for byte
    Program pellorin{BinPath("Pellorin"), {}};
    Program minimal{BinPath("minimal_cgi"), {}};
};

Bench* g_bench = nullptr;

void BM_CgiRun(benchmark::State& state, Program* program) {
    for (auto _ : state) {
        const TimedRun run = RunTimed(program->path, g_bench->env, kRunBound);
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        if (run.output != g_bench->response) {
            state.SkipWithError("the response differs from the expected one");
            return;
        }
        const double seconds = std::chrono::duration<double>(run.wall).count();
        state.SetIterationTime(seconds);
        program->wallMs.push_back(seconds * 1000.0);
    }
}

// One untimed run of each, so a broken setup fails at once and clearly; it also warms the
// page cache for both programs alike.
bool CheckResponses(Bench& bench) {
    const TimedRun minimal = RunTimed(bench.minimal.path, bench.env, kRunBound);
    if (!minimal.ok) {
        std::fprintf(stderr, "%s\n", minimal.error.c_str());
        return false;
    }
    bench.response = minimal.output;
    const TimedRun pellorin = RunTimed(bench.pellorin.path, bench.env, kRunBound);
    if (!pellorin.ok) {
        std::fprintf(stderr, "%s\n", pellorin.error.c_str());
        return false;
    }
    if (pellorin.output != bench.response) {
        std::fprintf(stderr, "Pellorin's response differs from the minimal program's:\n%s\n",
                     pellorin.output.c_str());
        return false;
    }
    return true;
}

void Report(const Bench& bench) {
    const std::optional<double> pellorin = Median(bench.pellorin.wallMs);
    const std::optional<double> minimal = Median(bench.minimal.wallMs);
    std::printf("\nmedian wall time per run (runs: Pellorin %zu, minimal_cgi %zu)\n",
                bench.pellorin.wallMs.size(), bench.minimal.wallMs.size());
    if (pellorin) {
        std::printf("  Pellorin     %8.3f ms\n", *pellorin);
    }
    if (minimal) {
        std::printf("  minimal_cgi  %8.3f ms\n", *minimal);
    }
    if (pellorin && minimal && *minimal > 0) {
        const double ratio = *pellorin / *minimal;
        std::printf("  ratio        %8.2f  (goal: at most %.0f; %s)\n", ratio, kGoalRatio,
                    ratio <= kGoalRatio ? "met" : "missed");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Interleave the two programs' runs, so that load from elsewhere falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
        })) {
        args.insert(args.begin() + 1, interleave.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    try {
        e2ebench::Services services;
        Bench bench;
        bench.env = e2ebench::CgiEnvironment(services.PipeDir());
        if (!CheckResponses(bench)) {
            return 1;
        }
        g_bench = &bench;
        for (Program* program : {&bench.pellorin, &bench.minimal}) {
            const std::string name = std::filesystem::path(program->path).filename().string();
            benchmark::RegisterBenchmark(name.c_str(), BM_CgiRun, program)
                ->Iterations(1)
                ->Repetitions(kRuns)
                ->ReportAggregatesOnly(true)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        services.Stop();
        Report(bench);
        std::printf("  trace records the log server received: %zu\n", services.TraceRecords());
        g_bench = nullptr;
        return bench.pellorin.wallMs.empty() && bench.minimal.wallMs.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cgi_run: %s\n", e.what());
        return 1;
    }
}
