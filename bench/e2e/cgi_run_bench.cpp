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

#include "bench/e2e/timed_run.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 60;
// Well past Pellorin's own 30-second bound on the service, so a hang shows as its own answer.
constexpr std::chrono::milliseconds kRunBound = 60s;
constexpr double kGoalRatio = 2.0;

std::string BinPath(const char* name) {
    return std::string(PELLORIN_BIN_DIR) + "/" + name;
}

// The log server and the command-handler service (sample list) in a private pipe directory,
// stopped with SIGTERM when the object goes.
class Services {
public:
    Services() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellorin-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        files_ = pattern;
        logserver_ = Start({BinPath("logserver"), "--out", TracesPath()});
        cmdhandler_ = Start({BinPath("cmdhandler")});
    }

    ~Services() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(files_, ec);
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Stops both peers (SIGTERM), so the log server has written every record it received.
    void Stop() {
        for (auto* peer : {&cmdhandler_, &logserver_}) {
            if (*peer) {
                (*peer)->Signal(SIGTERM);
                (*peer)->Wait(10s);
                peer->reset();
            }
        }
    }

    const std::string& PipeDir() const { return pipes_.Path(); }
    std::string TracesPath() const { return files_ + "/traces.jsonl"; }

    std::size_t TraceRecords() const {
        std::ifstream in(TracesPath());
        return static_cast<std::size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }

private:
    static std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> argv) {
        auto peer = std::make_unique<testsupport::ChildProcess>(argv);
        const std::optional<std::string> line = peer->ReadLine(10s);
        if (!line || !line->starts_with("listening")) {
            throw std::runtime_error(argv[0] + " did not start listening: " + peer->Stderr());
        }
        return peer;
    }

    testsupport::ScopedPipeDir pipes_; // first in, last out: the peers inherit its variable
    std::string files_;
    std::unique_ptr<testsupport::ChildProcess> logserver_;
    std::unique_ptr<testsupport::ChildProcess> cmdhandler_;
};

// A CGI GET as a web server sets it up, and the pipe directory the services listen in.
std::vector<std::string> CgiEnvironment(const std::string& pipeDir) {
    return {
        "GATEWAY_INTERFACE=CGI/1.1",     "REQUEST_METHOD=GET",    "QUERY_STRING=",
        "SERVER_PROTOCOL=HTTP/1.1",      "SERVER_NAME=127.0.0.1", "SERVER_PORT=80",
        "SCRIPT_NAME=/cgi-bin/Pellorin", "REMOTE_ADDR=127.0.0.1", "KESTRANE_PIPE_DIR=" + pipeDir};
}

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

std::optional<double> Median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) {
        return *middle;
    }
    return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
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
        Services services;
        Bench bench;
        bench.env = CgiEnvironment(services.PipeDir());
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
