// The log server where storing fails or clients misbehave: a full device, a file size limit,
// log rotation, refused records, a client that trickles, a stop while clients hang on. It
// never claims a record it did not store, never writes a cut line, and is never held.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/file_lines.h"
#include "tests/support/pipe_dir.h"
#include "tests/support/sanitizer_limits.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string LogServerPath() {
    return std::string(PELLORIN_BIN_DIR) + "/logserver";
}

std::u16string Record(int line) {
    const std::string text =
        "LOG_WRITE\t1\t2\t3\t4\tsrc\t" + std::to_string(line) + "\t" + std::string(150, 'm');
    return std::u16string(text.begin(), text.end());
}

bool SendRecord(const std::u16string& text) {
    CPipeClient client;
    client.SetTimeout(5000);
    const CPipeClientCloser closer(client);
    DWORD cb = static_cast<DWORD>((text.size() + 1) * 2);
    return client.Initial(u"Log_ServerNamePipe") && client.Send(text.c_str(), &cb);
}

using testsupport::FileLines;

class LogServerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("logserver-faults-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> argv) {
        auto server = std::make_unique<testsupport::ChildProcess>(std::move(argv));
        const auto line = server->ReadLine(10s);
        EXPECT_TRUE(line && line->starts_with("listening")) << server->Stderr();
        return server;
    }
    // Stops the server and returns its exit code; the stop must take under a second.
    int Stop(testsupport::ChildProcess& server) {
        const auto start = Clock::now();
        server.Signal(SIGTERM);
        const auto code = server.Wait(10s);
        EXPECT_LT(Clock::now() - start, testsupport::kStopBound);
        return code.value_or(-1);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    testsupport::ScopedPipeDir pipes_;
    std::filesystem::path dir_;
};

TEST_F(LogServerFaults, RecordsAFullDeviceRefusedAreCountedNotClaimed) {
    auto server = Start({LogServerPath(), "--out", "/dev/full"});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SendRecord(Record(i)));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Stop(*server), 3);
    EXPECT_NE(server->Stderr().find("0 records written, 0 bad, 3 not stored"), std::string::npos)
        << server->Stderr();
}

// A 16 KiB file size limit stands for a small file system: whatever does not fit is counted,
// and the file holds only whole lines.
TEST_F(LogServerFaults, FullFileHoldsOnlyWholeLines) {
    const std::string out = Path("small.jsonl");
    // This one process sends them all: its share must not be what cuts them.
    auto server = Start({"/usr/bin/prlimit", "--fsize=16384", LogServerPath(), "--out", out,
                         "--process-rate", "1000/1000"});
    constexpr int kRecords = 120;
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_TRUE(SendRecord(Record(i))) << i;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Stop(*server), 3);
    const std::vector<std::string> lines = FileLines(out);
    std::ifstream in(out, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].back(), '}') << "cut line " << i;
    }
    const std::string summary = std::to_string(lines.size()) + " records written, 0 bad, " +
                                std::to_string(kRecords - lines.size()) + " not stored";
    EXPECT_NE(server->Stderr().find(summary), std::string::npos) << summary << "\n"
                                                                 << server->Stderr();
}

TEST_F(LogServerFaults, FileIsCreatedForOwnerAndGroupAndReopenedOnHangUp) {
    const std::string out = Path("traces.jsonl");
    auto server = Start({LogServerPath(), "--out", out});
    EXPECT_TRUE(SendRecord(Record(1)));
    for (int i = 0; i < 100 && FileLines(out).size() < 1; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::filesystem::rename(out, out + ".1"); // what logrotate does, before it signals
    server->Signal(SIGHUP);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(SendRecord(Record(2)));
    for (int i = 0; i < 100 && FileLines(out).size() < 1; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Stop(*server), 0);
    ASSERT_EQ(FileLines(out + ".1").size(), 1u);
    ASSERT_EQ(FileLines(out).size(), 1u);
    EXPECT_NE(FileLines(out)[0].find("\"line\":2"), std::string::npos);
}

TEST_F(LogServerFaults, RefusedRecordIsReportedEscapedOnOneLine) {
    auto server = Start({LogServerPath(), "--out", Path("traces.jsonl")});
    EXPECT_TRUE(SendRecord(u"LOG_WRITE\tnot a time\nsecond line\t\x01\xD800"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Stop(*server), 0);
    EXPECT_NE(
        server->Stderr().find(": 1 (72 bytes) since its last report; the first, from pid " +
                              std::to_string(getpid()) +
                              ": too few fields: "
                              "\"LOG_WRITE\\tnot a time\\nsecond line\\t\\u0001\xEF\xBF\xBD\"\n"),
        std::string::npos)
        << server->Stderr();
}

// One client that writes a byte every half second, beside three tracing processes: it is
// dropped on its own deadline and every trace of the others is stored, in order.
TEST_F(LogServerFaults, TricklingClientCannotHoldTheServer) {
    const std::string out = Path("traces.jsonl");
    auto server = Start({LogServerPath(), "--out", out});
    std::thread trickler([] {
        const HANDLE h = CreateFileW(u"\\\\.\\pipe\\Log_ServerNamePipe", GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        for (int i = 0; i < 8 && h != INVALID_HANDLE_VALUE; ++i) {
            DWORD n = 0;
            if (!WriteFile(h, "x", 1, &n, nullptr)) {
                break;
            }
            std::this_thread::sleep_for(400ms);
        }
        CloseHandle(h);
    });
    std::this_thread::sleep_for(100ms);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> tracers;
    for (int i = 0; i < 3; ++i) {
        tracers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{testsupport::SelfPath(), "--tracer", "10"}));
    }
    for (auto& tracer : tracers) {
        EXPECT_EQ(tracer->Wait(30s), 0);
    }
    trickler.join();
    for (int i = 0; i < 100 && FileLines(out).size() < 30; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Stop(*server), 0);
    EXPECT_EQ(FileLines(out).size(), 30u) << server->Stderr();
    EXPECT_NE(server->Stderr().find("dropped a"), std::string::npos) << server->Stderr();
}

TEST_F(LogServerFaults, StopsWithinASecondWhileClientsHangOn) {
    auto server = Start({LogServerPath(), "--out", Path("traces.jsonl"), "--instances", "4"});
    std::vector<HANDLE> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(CreateFileW(u"\\\\.\\pipe\\Log_ServerNamePipe", GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Stop(*server), 0);
    for (const HANDLE h : silent) {
        CloseHandle(h);
    }
}

} // namespace
