// Windows has no fork: the test binary starts itself again for the current test only, and
// in that run the chosen RunForked call runs its body and ends the process, as GoogleTest's
// death tests do. The child gets its CGI variables in the environment it is created with,
// as a web server hands them over.
#include "tests/dursavel/forked_run.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

namespace contest {
namespace {

constexpr auto kChildLimit = std::chrono::seconds(30);

// Set in the child only: which RunForked call of the test is the one to run.
constexpr const char* kTargetVariable = "PELLORIN_FORKED_RUN";

// The child writes this on both streams just before the body runs: what comes before it
// is GoogleTest's own report of the test starting, not the body's output.
constexpr std::string_view kBodyStart = "\x1e<forked run body>\x1e";

int g_calls = 0; // RunForked calls so far in the current test

class CallCounter : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { g_calls = 0; }
};

// The index of this call within the test: the same in the parent and in the child, which
// runs the same test from its start.
int NextCallIndex() {
    static const bool counting = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new CallCounter);
        return true;
    }();
    static_cast<void>(counting);
    return g_calls++;
}

std::string CurrentTestFilter() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // ":" and "-" mean something in a filter; "?" matches either as itself.
    for (char& c : name) {
        if (c == ':' || c == '-') {
            c = '?';
        }
    }
    return name;
}

void Flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

[[noreturn]] void RunBodyAndExit(const std::function<void()>& body) {
    Flush();
    for (int fd : {1, 2}) {
        _setmode(fd, _O_BINARY);
        _write(fd, kBodyStart.data(), static_cast<unsigned>(kBodyStart.size()));
        // A CGI program's streams start in text mode (the test support switches this binary's
        // to binary): the library under test must make standard output binary itself.
        _setmode(fd, _O_TEXT);
    }
    int code = 0;
    try {
        body();
    } catch (...) {
        code = 70;
    }
    Flush();
    std::_Exit(code);
}

std::string AfterBodyStart(const std::string& stream) {
    const std::size_t at = stream.find(kBodyStart);
    // Without the mark the body never ran: all there is tells why.
    return at == std::string::npos ? stream : stream.substr(at + kBodyStart.size());
}

void AddVariable(std::vector<std::string>& env, const char* name,
                 const std::optional<std::string>& value) {
    env.push_back(value ? std::string(name) + "=" + *value : std::string(name));
}

} // namespace

ForkedRun RunForked(const CgiVariables& env, const std::string& stdinData,
                    const std::function<void()>& body) {
    const int index = NextCallIndex();
    if (const char* target = std::getenv(kTargetVariable)) {
        if (std::atoi(target) == index) {
            RunBodyAndExit(body);
        }
        return {}; // an earlier call of the test, run in its own child by the parent
    }

    std::vector<std::string> childEnv = {std::string(kTargetVariable) + "=" + std::to_string(index),
                                         // A sharded run must not shard the child's one test away.
                                         "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
    AddVariable(childEnv, "GATEWAY_INTERFACE", env.gatewayInterface);
    AddVariable(childEnv, "REQUEST_METHOD", env.requestMethod);
    AddVariable(childEnv, "QUERY_STRING", env.queryString);
    AddVariable(childEnv, "CONTENT_LENGTH", env.contentLength);
    AddVariable(childEnv, "CONTENT_TYPE", env.contentType);

    Flush();
    testsupport::ChildProcess child({testsupport::SelfPath(),
                                     "--gtest_filter=" + CurrentTestFilter(),
                                     "--gtest_also_run_disabled_tests"},
                                    std::move(childEnv), stdinData);
    ForkedRun run;
    run.exitCode = child.Wait(kChildLimit).value_or(-1);
    run.out = AfterBodyStart(child.Stdout());
    run.err = AfterBodyStart(child.Stderr());
    return run;
}

} // namespace contest
