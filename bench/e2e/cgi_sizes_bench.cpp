// Whole CGI runs at growing list sizes: Pellorin answering a GET against a command-handler
// service that serves N names and a listening log server, beside static_document, a static
// program that writes the same response with one write. For each size it prints the median
// wall time and peak resident set of both and the ratio of their times. Both programs run
// under rusage_run, which forks them from a small process and reports wait4's rusage.
//   bench_cgi_sizes [--no-logserver] [ROUNDS [PELLORIN]]
// Default 11 rounds; the runs of the two programs alternate. PELLORIN measures another build
// of the program, such as an earlier one. --no-logserver leaves the log server out (the
// traces are dropped), to show what its records cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/e2e/bench_services.h"
#include "bench/e2e/timed_run.h"
#include "cmd/cmdao_OutputCmd.h"
#include "tests/support/expected_response.h"

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRunBound = 120s;
constexpr double kMiB = 1024.0 * 1024.0;

struct Size {
    const char* label;
    std::size_t names;
    char prefix; // names are the prefix and a zero-padded number, `width` characters in all
    int width;
};

// The last size is the worst answer the query admits: as many names as it takes, each as
// long as the character cap allows (131,072 lines of 8 characters fill 1 Mi exactly).
constexpr std::size_t kWorstWidth = CMDAO_MAX_REPLY_CHARS / CMDAO_MAX_NAMES - 1;
const Size kSizes[] = {
    {"10", 10, 'D', 8},
    {"1,000", 1'000, 'D', 8},
    {"100,000", 100'000, 'D', 8},
    {"worst admissible", CMDAO_MAX_NAMES, 'W', static_cast<int>(kWorstWidth)},
};

std::vector<std::string> NamesOf(const Size& size) {
    std::vector<std::string> names;
    names.reserve(size.names);
    for (std::size_t i = 0; i < size.names; ++i) {
        std::string digits = std::to_string(i);
        digits.insert(0, static_cast<std::size_t>(size.width - 1) - digits.size(), '0');
        names.push_back(size.prefix + digits);
    }
    return names;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The list and the prepared response, removed after the size is measured.
struct TempDir {
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellorin-sizes-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

struct Series {
    std::vector<double> wallMs;
    std::vector<double> rssMiB;
};

// Takes the report rusage_run appended for the run just made, and empties the file.
void Record(Series& series, const std::string& reportPath) {
    long long ns = 0;
    long rssKb = 0;
    {
        std::ifstream report(reportPath);
        if (!(report >> ns >> rssKb)) {
            throw std::runtime_error("rusage_run left no report in " + reportPath);
        }
    }
    std::ofstream(reportPath, std::ios::trunc);
    series.wallMs.push_back(static_cast<double>(ns) / 1e6);
    series.rssMiB.push_back(static_cast<double>(rssKb) / 1024.0);
}

// One size: true when every run answered correctly.
bool MeasureSize(const Size& size, int rounds, const std::string& program, bool withLogServer) {
    const std::vector<std::string> names = NamesOf(size);
    std::string domains;
    for (const std::string& name : names) {
        domains += name + '\n';
    }
    const std::string expected = testsupport::ExpectedResponse(0, names);

    const TempDir files;
    const std::string list = files.path + "/domains.txt";
    const std::string document = files.path + "/response.txt";
    WriteFile(list, domains);
    WriteFile(document, expected);
    e2ebench::Services listening({"--domains", list}, withLogServer);

    const std::string report = files.path + "/rusage.txt";
    std::vector<std::string> env = e2ebench::CgiEnvironment(listening.PipeDir());
    env.push_back("RUSAGE_OUT=" + report);
    env.push_back("PELLORIN_DOCUMENT=" + document);
    const std::string runner = e2ebench::BinPath("rusage_run");
    const std::vector<std::string> pellorin = {runner, program};
    const std::vector<std::string> floor = {runner, e2ebench::BinPath("static_document")};

    Series ours;
    Series theirs;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up, untimed
        for (const auto& [argv, series] : {std::pair{&pellorin, &ours}, {&floor, &theirs}}) {
            const TimedRun run = RunTimed(*argv, env, kRunBound);
            if (!run.ok || run.output != expected) {
                std::fprintf(stderr, "%s names, %s: %s\n", size.label, argv->back().c_str(),
                             !run.ok ? run.error.c_str() : "the response differs from the expected one");
                return false;
            }
            Record(*series, report);
            if (round < 0) {
                *series = Series{};
            }
        }
    }

    const double docMiB = static_cast<double>(expected.size()) / kMiB;
    const double wall = *e2ebench::Median(ours.wallMs);
    const double floorWall = *e2ebench::Median(theirs.wallMs);
    const double rss = *std::max_element(ours.rssMiB.begin(), ours.rssMiB.end());
    const double rssGoal = 2 * docMiB + 16;
    std::printf("%-18s %8zu %9.2f MiB | %9.2f ms %8.2f MiB | %8.2f ms %6.2f MiB | %7.1f x | "
                "RSS goal %.1f MiB: %s\n",
                size.label, size.names, docMiB, wall, rss, floorWall,
                *e2ebench::Median(theirs.rssMiB), wall / floorWall, rssGoal,
                rss <= rssGoal ? "met" : "missed");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto noLogServer = std::find(args.begin(), args.end(), "--no-logserver");
    const bool withLogServer = noLogServer == args.end();
    if (!withLogServer) {
        args.erase(noLogServer);
    }
    const int rounds = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 11;
    const std::string program = args.size() > 1 ? args[1] : e2ebench::BinPath("Pellorin");
    std::printf("%s%s: whole runs, %d rounds per size, medians (peak RSS: the highest of the "
                "rounds)\n",
                program.c_str(), withLogServer ? "" : " (no log server)", rounds);
    std::printf("%-18s %8s %13s | %-24s | %-22s | %9s |\n", "size", "names", "document",
                "Pellorin: wall, peak RSS", "static_document", "ratio");
    try {
        bool ok = true;
        for (const Size& size : kSizes) {
            ok = MeasureSize(size, rounds, program, withLogServer) && ok;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cgi_sizes: %s\n", e.what());
        return 1;
    }
}
