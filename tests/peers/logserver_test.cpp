#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pipe/pipe_Util.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

class LogServerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{std::string(PELLORIN_BIN_DIR) + "/logserver"});
        const auto line = server_->ReadLine(10s);
        ASSERT_TRUE(line && line->starts_with("listening")) << server_->Stderr();
    }

    // Waits until the server has written `count` records (or 20 s have passed), stops it
    // and returns every record line it wrote.
    std::vector<std::string> StopAndCollect(std::size_t count) {
        std::vector<std::string> lines;
        const auto take = [&](std::chrono::milliseconds timeout) {
            while (const auto line = server_->ReadLine(timeout)) {
                lines.push_back(line->substr(0, line->size() - 1));
                if (lines.size() >= count && timeout > 0ms) {
                    return;
                }
            }
        };
        take(20s);
        server_->Signal(SIGTERM);
        EXPECT_EQ(server_->Wait(10s), 0);
        take(0ms); // anything written after the count was reached
        return lines;
    }

    testsupport::ScopedPipeDir pipes_;
    std::unique_ptr<testsupport::ChildProcess> server_;
};

// Python reads every line as JSON and prints "pid line message" for each.
std::string Decoded(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& line : lines) {
        input += line + "\n";
    }
    testsupport::ChildProcess python(
        {"/usr/bin/env", "python3", "-c",
         "import json, sys\n"
         "for raw in sys.stdin.buffer.read().decode('utf-8', 'strict').splitlines():\n"
         "    r = json.loads(raw)\n"
         "    assert list(r) == ['time','pid','tid','level','source','line','message',\n"
         "                       'sender_pid','sender','forged'], list(r)\n"
         "    assert r['sender_pid'] == r['pid'] and not r['forged'], raw\n"
         "    print(r['pid'], r['line'], repr(r['message']))\n"},
        {}, input);
    EXPECT_EQ(python.Wait(30s), 0) << python.Stderr();
    return python.Stdout();
}

TEST_F(LogServerProcess, RecordsOfSeveralProcessesArriveWholeAndInOrder) {
    constexpr int kTraces = 40;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> tracers;
    for (int i = 0; i < 3; ++i) {
        tracers.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
            testsupport::SelfPath(), "--tracer", std::to_string(kTraces)}));
    }
    std::map<std::string, int> pidOf;
    for (auto& tracer : tracers) {
        ASSERT_EQ(tracer->Wait(60s), 0);
        pidOf[std::to_string(tracer->Pid())] = 0;
    }
    const std::string decoded = Decoded(StopAndCollect(3 * kTraces));

    // Every process's traces, each whole, numbered 0.. in order.
    std::istringstream rows(decoded);
    int total = 0;
    for (std::string pid, line, message; rows >> pid >> line && std::getline(rows, message);) {
        ASSERT_TRUE(pidOf.count(pid)) << pid;
        EXPECT_EQ(std::stoi(line), pidOf[pid]++);
        EXPECT_EQ(message,
                  " '[tracer][tests_peers]trace " + line + "\\ttab \"quoted\" \\\\ line\\nfeed ü'");
        ++total;
    }
    EXPECT_EQ(total, 3 * kTraces);
}

void SendRecord(const std::u16string& text) {
    CPipeClient client;
    ASSERT_TRUE(client.Initial(u"Log_ServerNamePipe"));
    DWORD cb = static_cast<DWORD>((text.size() + 1) * 2);
    EXPECT_TRUE(client.Send(text.c_str(), &cb));
    client.Close();
}

TEST_F(LogServerProcess, BadRecordsAreCountedAndTheServerGoesOn) {
    SendRecord(u"LOG_READ\t1\t2\t3\t4\tsrc\t5\tnot a write");
    SendRecord(u"LOG_WRITE\t1\t2\t3");
    SendRecord(u"LOG_WRITE\tnow\t2\t3\t4\tsrc\t5\tbad time");
    SendRecord(u"LOG_WRITE\t1\t2\t3\t4\tsrc\t5\tgood");
    const std::vector<std::string> lines = StopAndCollect(1);
    ASSERT_EQ(lines.size(), 1u);
    // It claims process 2: stored, with this process as its sender and marked.
    const std::string self = getuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(getuid());
    EXPECT_EQ(lines[0], "{\"time\":1,\"pid\":2,\"tid\":3,\"level\":4,\"source\":\"src\","
                        "\"line\":5,\"message\":\"good\",\"sender_pid\":" +
                            std::to_string(getpid()) + ",\"sender\":\"" + self +
                            "\",\"forged\":true}");
    // Reported in the sender's name, first at once, the rest summed up: all three in all.
    const std::string reports = "bad records from " + self + ": ";
    const std::string& err = server_->Stderr();
    EXPECT_NE(err.find(reports + "1 (70 bytes) since its last report; the first, from pid " +
                       std::to_string(getpid()) + ": not a LOG_WRITE record: \"LOG_READ\\t1"),
              std::string::npos)
        << err;
    int reported = 0;
    for (std::size_t at = err.find(reports); at != std::string::npos;
         at = err.find(reports, at + 1)) {
        reported += std::stoi(err.substr(at + reports.size()));
    }
    EXPECT_EQ(reported, 3) << err;
    EXPECT_NE(err.find("1 records written, 3 bad"), std::string::npos);
}

} // namespace
