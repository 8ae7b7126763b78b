// A sender in a PID namespace of its own (a containerised web server sharing the endpoint
// directory, say) claims the id it has there, which is not the one the kernel reports to
// the log server: its genuine records are not forged, and a claim that cannot be checked is
// marked as such, not as forged.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/peers/record_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/file_lines.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

using peers_test::Field;

// The process that unshare(1) started: it is the one to stop, unshare passes no signal on.
pid_t ChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

const std::vector<std::string> kOwnNamespace = {"/usr/bin/unshare", "--pid", "--fork"};

struct Case {
    const char* what;
    bool serverInOwnNamespace;
    bool senderInOwnNamespace;
    std::vector<std::string> sender; // after the test binary's path
    std::size_t records;
    const char* pid;    // what the records claim
    const char* forged; // how they are marked
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class LogServerPidNamespaces : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "PID namespaces of their own (unshare --pid) need root";
        }
        out_ = pipes_.Path() + ".traces.jsonl";
    }
    void TearDown() override { std::filesystem::remove(out_); }

    testsupport::ScopedPipeDir pipes_;
    std::string out_;
};

TEST_P(LogServerPidNamespaces, ClaimsAreCheckedInTheSendersOwnNamespace) {
    const Case& c = GetParam();
    std::vector<std::string> server =
        c.serverInOwnNamespace ? kOwnNamespace : std::vector<std::string>{};
    server.insert(server.end(), {std::string(PELLORIN_BIN_DIR) + "/logserver", "--out", out_});
    testsupport::ChildProcess logserver(server);
    const auto listening = logserver.ReadLine(10s);
    ASSERT_TRUE(listening && listening->starts_with("listening")) << logserver.Stderr();

    std::vector<std::string> sender =
        c.senderInOwnNamespace ? kOwnNamespace : std::vector<std::string>{};
    sender.push_back(testsupport::SelfPath());
    sender.insert(sender.end(), c.sender.begin(), c.sender.end());
    // A genuine run is alive while its records are read: once it has gone, nobody can tell
    // its own id any more, and its claims are unknown rather than genuine.
    const std::string ended = out_ + ".sender-may-end";
    if (c.sender.front() == "--tracer") {
        sender.push_back(ended);
    }
    testsupport::ChildProcess run(sender);
    for (int i = 0; i < 500 && testsupport::FileLines(out_).size() < c.records; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::ofstream{ended}.put('\n');
    ASSERT_EQ(run.Wait(30s), 0) << run.Stderr();
    std::filesystem::remove(ended);
    ::kill(c.serverInOwnNamespace ? ChildOf(logserver.Pid()) : logserver.Pid(), SIGTERM);
    EXPECT_EQ(logserver.Wait(10s), 0) << logserver.Stderr();

    const std::vector<std::string> lines = testsupport::FileLines(out_);
    EXPECT_EQ(lines.size(), c.records) << logserver.Stderr();
    for (const std::string& line : lines) {
        EXPECT_EQ(Field(line, "pid"), c.pid) << line;
        EXPECT_EQ(Field(line, "forged"), c.forged) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, LogServerPidNamespaces,
    ::testing::Values(
        // Its own id there is 1, the kernel reports another here.
        Case{"GenuineRunInANamespaceOfItsOwn", false, true, {"--tracer", "6"}, 6, "1", "false"},
        // Its own id is 1, it claims process 2 of its namespace.
        Case{"ForgerInANamespaceOfItsOwn", false, true, {"--send", "2", "3"}, 3, "2", "true"},
        // The server cannot see the sender at all: the kernel reports no id.
        Case{
            "SenderOutsideTheServersNamespace", true, false, {"--send", "2", "3"}, 3, "2", "null"}),
    [](const auto& param) { return std::string(param.param.what); });

} // namespace
