/*
 * Starts the peer processes the whole-process benchmarks run against and holds their shared
 * helpers. Services makes a private temporary directory, starts the log server writing its traces
 * there, then the command handler, each through Start, which waits for the peer to report that it
 * is listening. Stop sends SIGTERM to each peer and waits for it, and the destructor stops both
 * and removes the directory, so TraceRecords gives a full count only after Stop. Median picks the
 * middle value with a partial sort.
 */
#include "bench/e2e/bench_services.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2ebench {

using namespace std::chrono_literals;

namespace {

// Waits up to 10 seconds for the peer's first line of output. No line, or one that does not start
// with "listening", throws with the peer's standard error, so callers only ever get a peer that is
// ready.
std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> argv) {
    auto peer = std::make_unique<testsupport::ChildProcess>(argv);
    const std::optional<std::string> line = peer->ReadLine(10s);
    if (!line || !line->starts_with("listening")) {
        throw std::runtime_error(argv[0] + " did not start listening: " + peer->Stderr());
    }
    return peer;
}

} // namespace

std::string BinPath(const char* name) {
    return std::string(PELLORIN_BIN_DIR) + "/" + name;
}

Services::Services(const std::vector<std::string>& cmdhandlerArgs, bool withLogServer) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellorin-bench-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    files_ = pattern;
    if (withLogServer) {
        logserver_ = Start({BinPath("logserver"), "--out", TracesPath()});
    }
    std::vector<std::string> argv = {BinPath("cmdhandler")};
    argv.insert(argv.end(), cmdhandlerArgs.begin(), cmdhandlerArgs.end());
    // A caller that passes its own --domains list keeps it; otherwise the handler serves its
    // sample source.
    if (std::find(argv.begin(), argv.end(), "--domains") == argv.end()) {
        argv.insert(argv.end(), {"--source", "sample"}); // the benchmarks' list
    }
    cmdhandler_ = Start(argv);
}

Services::~Services() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(files_, ec);
}

void Services::Stop() {
    // The command handler stops first. A peer that was never started, or was already reset, is
    // skipped, so the destructor's second Stop does nothing.
    for (auto* peer : {&cmdhandler_, &logserver_}) {
        if (*peer) {
            (*peer)->Signal(SIGTERM);
            (*peer)->Wait(10s);
            peer->reset();
        }
    }
}

std::size_t Services::TraceRecords() const {
    // A missing or unreadable file counts 0.
    std::ifstream in(TracesPath());
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<std::string> CgiEnvironment(const std::string& pipeDir) {
    return {
        "GATEWAY_INTERFACE=CGI/1.1",     "REQUEST_METHOD=GET",    "QUERY_STRING=",
        "SERVER_PROTOCOL=HTTP/1.1",      "SERVER_NAME=127.0.0.1", "SERVER_PORT=80",
        "SCRIPT_NAME=/cgi-bin/Pellorin", "REMOTE_ADDR=127.0.0.1", "KESTRANE_PIPE_DIR=" + pipeDir};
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
    // For an even count the other middle value is the largest in the lower half. For {4, 1, 3, 2},
    // index 2 receives 3 with 1 and 2 before it, so the result is (3 + 2) / 2 = 2.5.
    return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
}

} // namespace e2ebench
