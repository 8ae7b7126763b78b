// The log server knows who sends each record: a throwaway account that claims another
// process's id gets its records marked with its own, and one that floods is cut to its fair
// share while every record of genuine tracing processes beside it is stored.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/peers/record_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/file_lines.h"
#include "tests/support/pipe_dir.h"
#include "tests/trust/accounts.h"

namespace {

using namespace std::chrono_literals;

using testsupport::FileLines;

using peers_test::Field;

class LogServerSenders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (trust::ThrowawayAccounts::WhyNot().empty()) {
            accounts_ = new trust::ThrowawayAccounts({"attacker"}, {});
        }
    }
    static void TearDownTestSuite() {
        delete accounts_;
        accounts_ = nullptr;
    }
    void SetUp() override {
        if (accounts_ == nullptr) {
            GTEST_SKIP() << "another account is needed: " << trust::ThrowawayAccounts::WhyNot();
        }
        // The development default: every account may reach the log server.
        ASSERT_EQ(::chmod(pipes_.Path().c_str(), 01777), 0);
        out_ = pipes_.Path() + ".traces.jsonl";
    }
    void TearDown() override { std::filesystem::remove(out_); }

    void StartServer(std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {std::string(PELLORIN_BIN_DIR) + "/logserver", "--out", out_});
        server_ = std::make_unique<testsupport::ChildProcess>(prefix);
        const auto line = server_->ReadLine(10s);
        ASSERT_TRUE(line && line->starts_with("listening")) << server_->Stderr();
    }
    int StopServer() {
        server_->Signal(SIGTERM);
        return server_->Wait(10s).value_or(-1);
    }
    std::unique_ptr<testsupport::ChildProcess> AsAttacker(std::vector<std::string> argv) {
        return std::make_unique<testsupport::ChildProcess>(accounts_->As("attacker", argv));
    }
    static std::string AttackerSid() {
        return "\"S-1-22-1-" + std::to_string((*accounts_)["attacker"].uid) + "\"";
    }
    static std::unique_ptr<testsupport::ChildProcess> Tracer(int traces) {
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{testsupport::SelfPath(), "--tracer", std::to_string(traces)});
    }

    static trust::ThrowawayAccounts* accounts_;
    testsupport::ScopedPipeDir pipes_;
    std::string out_;
    std::unique_ptr<testsupport::ChildProcess> server_;
};

trust::ThrowawayAccounts* LogServerSenders::accounts_ = nullptr;

TEST_F(LogServerSenders, RecordsClaimingAnotherProcessAreMarkedWithTheirRealSender) {
    StartServer();
    auto genuine = Tracer(6);
    ASSERT_EQ(genuine->Wait(30s), 0);
    const std::string victim = std::to_string(genuine->Pid());
    auto forger = AsAttacker({testsupport::SelfPath(), "--send", victim, "5"});
    ASSERT_EQ(forger->Wait(30s), 0) << forger->Stderr();
    EXPECT_EQ(StopServer(), 0);

    int genuineLines = 0;
    int forgedLines = 0;
    for (const std::string& line : FileLines(out_)) {
        ASSERT_EQ(Field(line, "pid"), victim) << line;
        if (Field(line, "forged") == "false") {
            EXPECT_EQ(Field(line, "sender_pid"), victim) << line;
            EXPECT_EQ(Field(line, "sender"), "\"S-1-5-18\"") << line;
            ++genuineLines;
        } else {
            EXPECT_EQ(Field(line, "forged"), "true") << line;
            EXPECT_EQ(Field(line, "source"), "\".\\\\Pellorin\"") << line;
            EXPECT_EQ(Field(line, "sender_pid"), std::to_string(forger->Pid())) << line;
            EXPECT_EQ(Field(line, "sender"), AttackerSid()) << line;
            ++forgedLines;
        }
    }
    EXPECT_EQ(genuineLines, 6);
    EXPECT_EQ(forgedLines, 5);
    EXPECT_NE(server_->Stderr().find("11 records written, 0 bad, 0 not stored, 0 refused past "
                                     "their sender's share, 5 forged"),
              std::string::npos)
        << server_->Stderr();
}

// The output's file system holds 256 KiB: a flood that is not cut fills it within a second,
// and the genuine records that come after it are lost.
TEST_F(LogServerSenders, AFloodIsCutToItsShareAndGenuineRecordsAreAllStored) {
    StartServer({"/usr/bin/prlimit", "--fsize=262144"});
    std::vector<std::unique_ptr<testsupport::ChildProcess>> flood;
    for (int i = 0; i < 2; ++i) {
        flood.push_back(AsAttacker({testsupport::SelfPath(), "--flood", "2500"}));
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(Tracer(6));
    }
    std::map<std::string, int> genuine;
    for (auto& run : runs) {
        ASSERT_EQ(run->Wait(30s), 0);
        genuine[std::to_string(run->Pid())] = 0;
    }
    long flooded = 0;
    for (auto& flooder : flood) {
        ASSERT_EQ(flooder->Wait(30s), 0) << flooder->Stderr();
        flooded += std::stol(flooder->Stdout());
    }
    EXPECT_EQ(StopServer(), 0) << server_->Stderr();

    int floodLines = 0;
    for (const std::string& line : FileLines(out_)) {
        if (Field(line, "sender") == AttackerSid()) {
            ++floodLines;
        } else {
            ASSERT_TRUE(genuine.count(Field(line, "pid"))) << line;
            ++genuine[Field(line, "pid")];
        }
    }
    for (const auto& [pid, stored] : genuine) {
        EXPECT_EQ(stored, 6) << "run " << pid;
    }
    // Each flooding process: its burst of 60 and 20 a second for under 3 s.
    EXPECT_LE(floodLines, 2 * (60 + 20 * 3));
    EXPECT_GT(flooded, floodLines) << "the flood was not cut at all";
    EXPECT_NE(server_->Stderr().find("past their sender's fair share"), std::string::npos)
        << server_->Stderr();
}

} // namespace
