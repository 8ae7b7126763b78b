// What one account can make the log server write is bounded in bytes: large records are cut
// to the account's bytes however many processes send them, and a flood of records that are
// not records becomes a line a second, not a line a record.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/peers/record_senders.h"
#include "tests/support/child_process.h"
#include "tests/support/file_lines.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The defaults: 4 MiB at once, then 512 KiB a second.
constexpr double kBurstBytes = 4 << 20;
constexpr double kBytesPerSecond = 512 << 10;

class LogServerVolume : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = pipes_.Path() + ".traces.jsonl";
        server_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{std::string(PELLORIN_BIN_DIR) + "/logserver", "--out", out_});
        const auto line = server_->ReadLine(10s);
        ASSERT_TRUE(line && line->starts_with("listening")) << server_->Stderr();
        started_ = Clock::now();
    }
    void TearDown() override { std::filesystem::remove(out_); }

    // Stops the server; the seconds it served.
    double Stop() {
        const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        server_->Signal(SIGTERM);
        EXPECT_EQ(server_->Wait(30s), 0) << server_->Stderr().substr(0, 2000);
        return seconds;
    }

    testsupport::ScopedPipeDir pipes_;
    std::string out_;
    std::unique_ptr<testsupport::ChildProcess> server_;
    Clock::time_point started_;
};

// Four processes, each with a fresh count of records, send records of 400,000 characters for
// two seconds: counted by records they could store hundreds of megabytes.
TEST_F(LogServerVolume, LargeRecordsAreCutToTheAccountsBytes) {
    std::vector<std::unique_ptr<testsupport::ChildProcess>> flood;
    for (int i = 0; i < 4; ++i) {
        flood.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{testsupport::SelfPath(), "--flood", "2000", "400000"}));
    }
    long sent = 0;
    for (auto& flooder : flood) {
        ASSERT_EQ(flooder->Wait(60s), 0) << flooder->Stderr();
        sent += std::stol(flooder->Stdout());
    }
    const double seconds = Stop();
    const auto stored = static_cast<double>(std::filesystem::file_size(out_));
    const std::size_t lines = testsupport::FileLines(out_).size();
    std::printf("stored %.1f MiB in %zu records of %ld sent, in %.1f s\n", stored / (1 << 20),
                lines, sent, seconds);
    const double bound = kBurstBytes + kBytesPerSecond * seconds;
    EXPECT_LE(stored, bound);
    // Its burst went through: the bound is on bytes, not a door shut.
    ASSERT_GE(lines, std::min<std::size_t>(static_cast<std::size_t>(sent), 10));
    // However slowly the senders went (a busy machine, a sanitizer build), whatever they sent
    // past the bound was refused.
    if (static_cast<double>(sent) * stored / static_cast<double>(lines) > bound) {
        EXPECT_GT(sent, static_cast<long>(lines));
        EXPECT_NE(server_->Stderr().find("past their sender's fair share"), std::string::npos);
    }
}

// Two connections of a mebibyte each hold 524,288 records of one character: each once made a
// line on standard error (where the unit's journal takes everything).
TEST_F(LogServerVolume, BadRecordsAreReportedInALineASecondPerAccount) {
    constexpr int kConnections = 2;
    constexpr auto kPerConnection = static_cast<long>(peers_test::kGarbageRecordsPerConnection);
    testsupport::ChildProcess sender(
        {testsupport::SelfPath(), "--garbage", std::to_string(kConnections)});
    ASSERT_EQ(sender.Wait(60s), 0) << "not sent";
    const double seconds = Stop();
    const std::string& err = server_->Stderr();
    long lines = 0;
    long reported = 0;
    long bytes = 0;
    const std::string head = "bad records from ";
    for (std::size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
        ++lines;
        const std::size_t count = err.find(": ", at) + 2;
        reported += std::stol(err.substr(count));
        bytes += std::stol(err.substr(err.find('(', count) + 1));
    }
    EXPECT_EQ(reported, kConnections * kPerConnection) << err.substr(0, 2000);
    EXPECT_EQ(bytes, kConnections * kPerConnection * 4);
    EXPECT_LE(lines, 2 + static_cast<long>(seconds)) << err.substr(0, 2000);
    EXPECT_LT(err.size(), 4096u) << err.substr(0, 2000);
    EXPECT_NE(
        err.find("0 records written, " + std::to_string(kConnections * kPerConnection) + " bad"),
        std::string::npos)
        << err.substr(0, 2000);
}

} // namespace
