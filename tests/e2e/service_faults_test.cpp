// A command-handler service treated as a hostile or unlucky host would treat it: killed in
// the middle of a message, short of descriptors, surrounded by silent and trickling clients,
// flooded with commands it cannot answer, unable to start threads, its standard error not
// drained; and a run that meets a
// busy service and a trickled answer. Every case ends with an honest answer in bounded time.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"
#include "tests/e2e/services.h"
#include "tests/support/accept_client.h"
#include "tests/support/sanitizer_limits.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";

std::vector<int> OpenFds(pid_t pid) {
    std::vector<int> fds;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.') {
            fds.push_back(std::atoi(e->d_name));
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return fds;
}

// Lets the process open exactly `free` more descriptors: new ones take the lowest free
// numbers below the soft limit, so the limit is where `free` numbers below it are unused.
void LeaveFds(pid_t pid, int free) {
    std::vector<int> fds = OpenFds(pid);
    std::sort(fds.begin(), fds.end());
    rlim_t limit = 0;
    for (int n = 0, unused = 0;; ++n) {
        if (!std::binary_search(fds.begin(), fds.end(), n) && unused++ == free) {
            limit = static_cast<rlim_t>(n);
            break;
        }
    }
    rlimit value{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &value), 0);
    value.rlim_cur = limit;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &value, nullptr), 0);
}

void RestoreFds(pid_t pid) {
    rlimit value{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &value), 0);
    value.rlim_cur = std::min<rlim_t>(value.rlim_max, 1024);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &value, nullptr), 0);
}

// utime + stime of a process, in milliseconds.
long CpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stol(field);
        }
    }
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

int Threads(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

bool SendCommand(const std::u16string& replyPipe) {
    const std::u16string text = u"CMDHO_GET_NT_DOMAIN\t" + replyPipe;
    CPipeClient client;
    client.SetTimeout(5000);
    const CPipeClientCloser closer(client);
    DWORD cb = static_cast<DWORD>(text.size() * 2);
    return client.Initial(kServicePipe) && client.Send(text.data(), &cb);
}

std::u16string PipePath(const std::u16string& name) {
    return u"\\\\.\\pipe\\" + name;
}

class ServiceFaults : public ::testing::Test {
protected:
    std::string Sample() const { return ExpectedResponse(0, {"CORP", "LAB", "Z\u00DCRICH"}); }
    Services services_;
};

// Fills a process's standard error, a pipe, to the brim (shrunk to one page first, as
// Windows' default anonymous pipe is): its next report there blocks until someone reads.
int FillStandardError(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    fcntl(fd, F_SETPIPE_SZ, 4096);
    const std::string filler(4096, '.');
    while (write(fd, filler.data(), filler.size()) > 0 || errno == EINTR) {
    }
    return fd;
}

// The service is killed while a message is on its way: the run shows every whole message it
// got and nothing of the cut one.
TEST_F(ServiceFaults, KilledInTheMiddleOfAMessageLeavesNoPartOfIt) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--die-in-message"}));
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, Sample());
    EXPECT_EQ(services_.CmdHandler().Wait(10s), 128 + SIGKILL);
}

// One descriptor short of answering: the service must not connect back and hang up, which
// the run would take for a whole, empty answer. Whether it is still short when it answers
// depends on the order of its threads: the instance that took the client lets go of its
// socket and the client's connection meanwhile, and with those two it may answer in full.
// Either outcome is sound; an empty answer never is.
TEST_F(ServiceFaults, ShortOfDescriptorsIsNoEmptyAnswer) {
    if (testsupport::kSanitizersNeedDescriptors) {
        GTEST_SKIP() << "the sanitizers' own checks need spare descriptors";
    }
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--instances", "2"}));
    const pid_t pid = services_.CmdHandler().Pid();
    ASSERT_NO_FATAL_FAILURE(LeaveFds(pid, 1));
    const RunResult run = services_.RunPellorin();
    services_.StopCmdHandler();
    const std::string& err = services_.CmdHandler().Stderr();
    if (run.output == Sample()) {
        EXPECT_NE(err.find("answered CMDHO_GET_NT_DOMAIN"), std::string::npos) << err;
        return;
    }
    EXPECT_EQ(run.output, ExpectedResponse(-1, {}));
    EXPECT_NE(err.find("could not answer"), std::string::npos) << err;
}

// With no descriptor to spare the service cannot even take a connection or listen again. It
// reports that and tries again now and then, never spinning, and serves as soon as it can.
TEST_F(ServiceFaults, FailedReArmIsReportedAndServedAround) {
    if (testsupport::kSanitizersNeedDescriptors) {
        GTEST_SKIP() << "the sanitizers' own checks need spare descriptors";
    }
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--instances", "1"}));
    const pid_t pid = services_.CmdHandler().Pid();
    ASSERT_NO_FATAL_FAILURE(LeaveFds(pid, 0));
    const long cpuBefore = CpuMs(pid);
    // The service may drop the client before it has written: whether this send gets through
    // is not the point, what the service does next is.
    SendCommand(u"nobody-listens-here");
    std::this_thread::sleep_for(3s);
    EXPECT_LT(CpuMs(pid) - cpuBefore, 300);
    ASSERT_NO_FATAL_FAILURE(RestoreFds(pid));
    std::this_thread::sleep_for(1500ms); // the next retry listens again
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, Sample()) << services_.CmdHandler().Stderr();
    services_.StopCmdHandler();
    const std::string& err = services_.CmdHandler().Stderr();
    EXPECT_NE(err.find("retrying in a second"), std::string::npos) << err;
    EXPECT_LT(err.size(), 20000u) << "the service flooded its log";
}

// Seven clients that connected and said nothing, beside one that trickles a byte every half
// second: the silent ones are dropped on their own deadlines, so a run gets an instance.
TEST_F(ServiceFaults, SilentClientsBesideATricklerAreDropped) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
    const std::u16string path = PipePath(kServicePipe);
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        const HANDLE h =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        for (int i = 0; !stop && h != INVALID_HANDLE_VALUE && i < 40; ++i) {
            DWORD n = 0;
            if (!WriteFile(h, "x", 1, &n, nullptr)) {
                break;
            }
            std::this_thread::sleep_for(500ms);
        }
        CloseHandle(h);
    });
    std::vector<HANDLE> silent;
    for (int i = 0; i < 7; ++i) {
        silent.push_back(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_NE(silent.back(), INVALID_HANDLE_VALUE) << GetLastError();
    }
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, Sample());
    EXPECT_LT(run.elapsed, 5s);
    stop = true;
    trickler.join();
    for (const HANDLE h : silent) {
        CloseHandle(h);
    }
}

// Commands whose reply pipe is always busy keep their answers waiting, a second at most. One
// process gets one answer at a time: the service refuses and reports the rest, and still
// stops within a second, leaving no endpoint of its own behind.
TEST_F(ServiceFaults, FloodOfUnanswerableCommandsIsBounded) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler({"--max-answers", "4"}));
    const pid_t pid = services_.CmdHandler().Pid();
    const int threadsBefore = Threads(pid);
    const std::u16string busy = PipePath(u"busy-reply");
    const HANDLE server =
        CreateNamedPipeW(busy.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE holder =
        CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE); // queued and never accepted: the pipe stays busy
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(SendCommand(u"busy-reply")) << i;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(Threads(pid), threadsBefore + 1);

    const auto start = Clock::now();
    services_.CmdHandler().Signal(SIGTERM);
    EXPECT_EQ(services_.CmdHandler().Wait(5s), 0);
    EXPECT_LT(Clock::now() - start, testsupport::kStopBound);
    const std::string& err = services_.CmdHandler().Stderr();
    EXPECT_NE(err.find("refused a command of process " + std::to_string(getpid()) +
                       ": its process has an answer running"),
              std::string::npos)
        << err;
    CloseHandle(holder);
    CloseHandle(server);
    EXPECT_TRUE(services_.PipeEndpoints().empty())
        << services_.PipeEndpoints().size() << " endpoints left";
}

// No thread can be started at all (a stack limit no thread stack fits): the service reports
// each refused command instead of dying, keeps serving, and still stops on SIGTERM.
TEST_F(ServiceFaults, NoThreadToBeHadIsReportedNotACrash) {
    if (testsupport::kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer cannot map its memory under such a stack limit";
    }
    std::vector<std::string> command = CmdHandlerCommand();
    command.insert(command.begin(), {"/usr/bin/prlimit", "--stack=70000000000000"});
    testsupport::ChildProcess service(command);
    const auto line = service.ReadLine(10s);
    ASSERT_TRUE(line && line->starts_with("listening")) << service.Stderr();
    EXPECT_TRUE(SendCommand(u"some-reply"));
    EXPECT_TRUE(SendCommand(u"another-reply"));
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(5s), 0) << service.Stderr();
    EXPECT_LT(Clock::now() - start, testsupport::kStopBound);
    EXPECT_NE(service.Stderr().find("refused a command: cannot start a thread"), std::string::npos)
        << service.Stderr();
}

// The run's one deadline covers everything: a service name busy for 19.5 s, then an answer
// trickled one piece every 25 s (each piece within the 30 s per-wait bound) still ends the
// run within 60 s, with -1.
TEST_F(ServiceFaults, BusyNameThenTrickleStaysWithinTheRunsDeadline) {
    const std::u16string path = PipePath(kServicePipe);
    const HANDLE service =
        CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    ASSERT_NE(service, INVALID_HANDLE_VALUE);
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const auto start = Clock::now();
    auto run = services_.StartPellorin();
    std::atomic<bool> stop{false};
    std::thread serviceThread([&] {
        std::this_thread::sleep_for(19500ms);
        // Free the name: drop the holder, take the run's command, answer it slowly.
        ConnectNamedPipe(service, nullptr);
        CloseHandle(holder);
        DisconnectNamedPipe(service);
        if (!testsupport::AcceptClient(service)) {
            return;
        }
        std::u16string command;
        char16_t buffer[512];
        for (DWORD n = 0; ReadFile(service, buffer, sizeof buffer, &n, nullptr) ||
                          GetLastError() == ERROR_MORE_DATA;) {
            command.append(buffer, n / 2);
        }
        const std::u16string reply = PipePath(command.substr(command.find(u'\t') + 1));
        const HANDLE h =
            CreateFileW(reply.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        for (int i = 0; i < 4 && !stop && h != INVALID_HANDLE_VALUE; ++i) {
            DWORD n = 0;
            WriteFile(h, u"AB", 2, &n, nullptr);
            for (int t = 0; t < 250 && !stop; ++t) {
                std::this_thread::sleep_for(100ms);
            }
        }
        CloseHandle(h);
    });
    const auto exitCode = run->Wait(90s);
    const auto elapsed = Clock::now() - start;
    stop = true;
    serviceThread.join();
    CloseHandle(service);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(run->Stdout(), ExpectedResponse(-1, {}));
    EXPECT_LT(elapsed, 62s);
    EXPECT_GE(elapsed, 59s);
}

// Standard error is a pipe that nobody drains for a while (a stalled journal; the test
// harness on Windows reads it only at the end): the answer still reaches the run at once,
// and its report follows once standard error is read again.
TEST_F(ServiceFaults, StandardErrorNobodyReadsHoldsUpNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
    const int fill = FillStandardError(services_.CmdHandler().Pid());
    ASSERT_GE(fill, 0) << std::strerror(errno);
    const RunResult run = services_.RunPellorin();
    close(fill);
    EXPECT_EQ(run.output, Sample());
    EXPECT_LT(run.elapsed, 5s); // a run waits up to 30 s for an answer that does not come
    services_.StopCmdHandler();
    EXPECT_NE(services_.CmdHandler().Stderr().find("answered"), std::string::npos);
}

// Anyone may connect and hang up without a word, thousands of times, while nobody reads the
// service's standard error: the service sums such non-commands up instead of writing a line
// for each, so it neither floods the journal nor stops serving on a full pipe.
TEST_F(ServiceFaults, AFloodOfEmptyConnectionsIsSummedUpAndServingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
    const std::u16string pipe = PipePath(kServicePipe);
    constexpr int kEmpty = 5000; // a line each would be well over a pipe's 64 KB
    int made = 0;
    const auto deadline = Clock::now() + 20s;
    for (int i = 0; i < kEmpty && Clock::now() < deadline; ++i) {
        const HANDLE h =
            CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            WaitNamedPipeW(pipe.c_str(), 1000);
            continue;
        }
        CloseHandle(h);
        ++made;
    }
    ASSERT_GT(made, kEmpty / 2);
    const RunResult run = services_.RunPellorin();
    EXPECT_EQ(run.output, Sample());
    EXPECT_LT(run.elapsed, 10s); // a stalled service makes a run wait out its bound
    services_.StopCmdHandler();
    const std::string& err = services_.CmdHandler().Stderr();
    EXPECT_LT(std::count(err.begin(), err.end(), '\n'), 100) << err.substr(0, 2000);
    EXPECT_NE(err.find("bad commands ignored: "), std::string::npos) << err.substr(0, 2000);
}

} // namespace
} // namespace e2e
