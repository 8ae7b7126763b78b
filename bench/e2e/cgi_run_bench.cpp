// Whole CGI runs, as a web server makes them: Pellorin answering a GET against a listening
// command-handler service and log server, beside a minimal static program that writes the
// same response, and Pellorin with no services at all (its start-up and its answer -1).
// Reports the median wall time of each and the ratios to the minimal program.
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
#include "tests/support/expected_response.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;
using e2ebench::BinPath;
using e2ebench::Median;

constexpr int kRuns = 60;
// Well past Pellorin's own 30-second bound on the service, so a hang shows as its own answer.
constexpr std::chrono::milliseconds kRunBound = 60s;
constexpr double kGoalRatio = 1.5;

struct Program {
    std::string label;
    std::string path;
    const std::vector<std::string>* env;
    const std::string* response; // what the program must write, byte for byte
    std::vector<double> wallMs;  // one entry per timed run
};

struct Bench {
    std::vector<std::string> env;
    std::vector<std::string> envWithoutServices; // an empty pipe directory: startup alone
    std::string response;
    std::string responseWithoutServices = testsupport::ExpectedResponse(-1, {});
    Program pellorin{"Pellorin", BinPath("Pellorin"), &env, &response, {}};
    Program minimal{"minimal_cgi", BinPath("minimal_cgi"), &env, &response, {}};
    Program alone{"Pellorin_no_services", BinPath("Pellorin"), &envWithoutServices,
                  &responseWithoutServices, {}};
};


void BM_CgiRun(benchmark::State& state, Program* program) {
    for (auto _ : state) {
        const TimedRun run = RunTimed(program->path, *program->env, kRunBound);
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        if (run.output != *program->response) {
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
    const std::optional<double> floor = Median(bench.minimal.wallMs);
    std::printf("\nmedian wall time per run, and its ratio to minimal_cgi's\n");
    for (const Program* program : {&bench.pellorin, &bench.minimal, &bench.alone}) {
        const std::optional<double> wall = Median(program->wallMs);
        if (!wall) {
            continue;
        }
        std::printf("  %-22s %8.3f ms  (%zu runs)", program->label.c_str(), *wall,
                    program->wallMs.size());
        if (floor && *floor > 0 && program != &bench.minimal) {
            std::printf("  %5.2f x", *wall / *floor);
        }
        std::printf("\n");
    }
    const std::optional<double> pellorin = Median(bench.pellorin.wallMs);
    if (pellorin && floor && *floor > 0) {
        const double ratio = *pellorin / *floor;
        std::printf("  Pellorin against a listening service: %.2f x (goal: at most %.1f; %s)\n",
                    ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "missed");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Interleave the programs' runs, so that load from elsewhere falls on both alike.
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
        const testsupport::ScopedPipeDir noServices;
        bench.envWithoutServices = e2ebench::CgiEnvironment(noServices.Path());
        for (Program* program : {&bench.pellorin, &bench.minimal, &bench.alone}) {
            benchmark::RegisterBenchmark(program->label.c_str(), BM_CgiRun, program)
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
        return bench.pellorin.wallMs.empty() || bench.minimal.wallMs.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cgi_run: %s\n", e.what());
        return 1;
    }
}
