// Server instances and clients: instance limits across processes, connecting before and
// after ConnectNamedPipe, busy versus not found, waiting for an instance, disconnects.
#include "platform/win32/test_hooks.h"
#include "tests/support/wine.h"
#include "tests/win32/pipe_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <gmock/gmock.h>
#include <iostream>
#include <numeric>
#include <thread>

namespace {

using namespace win32test;
using Clock = std::chrono::steady_clock;

// Each instance has endpoint files of its own here; Windows lists a pipe's name once.
#ifdef _WIN32
constexpr bool kInstancesOwnEntries = false;
#else
constexpr bool kInstancesOwnEntries = true;
#endif

constexpr DWORD kFirst = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;

class PipeServers : public PipeTest {};

TEST_F(PipeServers, OneMoreInstanceThanTheMaximumIsBusy) {
    std::vector<Handle> instances;
    for (int i = 0; i < 3; ++i) {
        instances.emplace_back(CreateServer("limited", {.maxInstances = 3}));
        ASSERT_TRUE(instances.back().valid()) << i;
    }
    EXPECT_EQ(CreateServer("limited", {.maxInstances = 3}), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    instances[1].Close();
    Handle again(CreateServer("limited", {.maxInstances = 3}));
    EXPECT_TRUE(again.valid()) << GetLastError();
}

TEST_F(PipeServers, InstanceCountSpansProcesses) {
    auto holder = StartReadyPeer({"server-hold", "shared", "1"});
    EXPECT_EQ(CreateServer("shared"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    if (!testsupport::WineVersion()) { // Wine ignores the first-instance flag (see below)
        EXPECT_EQ(CreateServer("shared", {.openMode = kFirst}), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(StopPeer(*holder));
    Handle mine(CreateServer("shared", {.openMode = kFirst}));
    EXPECT_TRUE(mine.valid()) << GetLastError();
}

TEST_F(PipeServers, FirstInstanceFlagFailsWhenTheNameExists) {
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " ignores FILE_FLAG_FIRST_PIPE_INSTANCE on a name "
                     << "with instances; Windows refuses it with ERROR_ACCESS_DENIED";
    }
    Handle first(CreateServer("first", {.openMode = kFirst, .maxInstances = 2}));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(CreateServer("FIRST", {.openMode = kFirst, .maxInstances = 2}), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Handle second(CreateServer("first", {.maxInstances = 2}));
    EXPECT_TRUE(second.valid());
}

TEST_F(PipeServers, BadArgumentsAreRefused) {
    struct Case {
        const char* what;
        DWORD openMode;
        DWORD pipeMode;
        DWORD max;
        DWORD error;
        // Wine makes a pipe from these, though Windows documents them as invalid.
        bool wineAccepts;
    };
    const Case cases[] = {
        {"no access", FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE, 1, ERROR_INVALID_PARAMETER, true},
        {"zero instances", PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 0, ERROR_INVALID_PARAMETER,
         true},
        {"256 instances", PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 256, ERROR_INVALID_PARAMETER,
         true},
        {"message reads of a byte pipe", PIPE_ACCESS_INBOUND,
         PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER, false},
    };
    const auto wine = testsupport::WineVersion();
    for (const Case& c : cases) {
        if (wine && c.wineAccepts) {
            std::cout << "[ WINE     ] " << c.what << ": not checked under Wine " << *wine << "\n";
            continue;
        }
        Handle made(CreateServer(
            "args", {.openMode = c.openMode, .pipeMode = c.pipeMode, .maxInstances = c.max}));
        EXPECT_FALSE(made.valid()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    Handle unlimited(CreateServer("args", {.maxInstances = PIPE_UNLIMITED_INSTANCES}));
    EXPECT_TRUE(unlimited.valid());
}

TEST_F(PipeServers, InjectedFailuresComeFirst) {
    win32_test::FailCreateNamedPipe(ERROR_PIPE_BUSY, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CreateServer("injected"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    }
    Handle third(CreateServer("injected"));
    EXPECT_TRUE(third.valid());
}

TEST_F(PipeServers, ClientMayConnectBeforeConnectNamedPipe) {
    Handle server(CreateServer("early"));
    Handle client(OpenClient("early"));
    ASSERT_TRUE(client.valid()) << GetLastError();
    Handle event = NewEvent();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    // Calling again changes nothing: the client is still there.
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
}

// A client that wrote and closed before ConnectNamedPipe: told apart, and every message it
// wrote is read whole before the end, whether they fit the reader's staging or run past it.
struct CameAndWentCase {
    const char* name;
    std::vector<std::size_t> sizes;
};

void PrintTo(const CameAndWentCase& c, std::ostream* os) {
    *os << c.name;
}

class CameAndWent : public PipeServers, public ::testing::WithParamInterface<CameAndWentCase> {};

TEST_P(CameAndWent, IsToldApartAndItsMessagesKept) {
    const CameAndWentCase& c = GetParam();
#ifdef _WIN32
    // There a write past the pipe's buffer (1 KiB here) is held until it is read.
    if (std::accumulate(c.sizes.begin(), c.sizes.end(), std::size_t{0}) > 1024) {
        GTEST_SKIP() << "Windows holds a client's write past the pipe's buffer until it is read";
    }
#endif
    std::vector<std::string> sent;
    Handle server(CreateServer("fleeting"));
    {
        Handle client(OpenClient("fleeting"));
        ASSERT_TRUE(client.valid()) << GetLastError();
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            sent.emplace_back(c.sizes[i], static_cast<char>('a' + i));
            DWORD n = 0;
            ASSERT_TRUE(WriteFile(client.get(), sent.back().data(),
                                  static_cast<DWORD>(sent.back().size()), &n, nullptr))
                << GetLastError();
        }
    }
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    std::vector<char> buffer(128 * 1024);
    const DWORD room = static_cast<DWORD>(buffer.size());
    for (const std::string& message : sent) {
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(server.get(), buffer.data(), room, &n, nullptr)) << GetLastError();
        EXPECT_EQ(std::string(buffer.data(), n), message);
    }
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(server.get(), buffer.data(), room, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

INSTANTIATE_TEST_SUITE_P(
    PipeServers, CameAndWent,
    ::testing::Values(CameAndWentCase{"OneShort", {3}}, CameAndWentCase{"ThreeShort", {1, 2, 3}},
                      // with its 4-byte length, exactly the reader's 64 KiB staging
                      CameAndWentCase{"FillsStaging", {65532}},
                      CameAndWentCase{"PastStaging", {100000}},
                      CameAndWentCase{"ShortThenPast", {10, 100000, 7}}),
    [](const ::testing::TestParamInfo<CameAndWentCase>& c) { return std::string(c.param.name); });

TEST_F(PipeServers, OverlappedConnectCompletesWhenAClientArrives) {
    Handle server(CreateServer("later"));
    Handle event = NewEvent(true); // signalled: starting the connect must reset it
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(IsSignalled(event.get()));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    auto writer = StartPeer({"client-write", "later", "hello"});
    // This thread only waits; the wait itself completes the connect.
    ASSERT_EQ(WaitForSingleObject(event.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(server.get(), &ov, &n, FALSE));
    char buffer[16];
    EXPECT_TRUE(
        ReadFile(server.get(), buffer, sizeof buffer, &n, &ov) ||
        (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(server.get(), &ov, &n, TRUE)));
    EXPECT_EQ(std::string(buffer, n), "hello");
    EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
}

TEST_F(PipeServers, BlockingConnectReturnsWhenAClientArrives) {
    Handle server(CreateServer("blocking", {.openMode = PIPE_ACCESS_INBOUND}));
    std::thread client([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Handle c(OpenClient("blocking"));
        WriteText(c.get(), "x");
    });
    EXPECT_TRUE(ConnectNamedPipe(server.get(), nullptr));
    client.join();
    char buffer[4];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 1u);
}

TEST_F(PipeServers, DisconnectDropsTheClientAndUnreadDataThenArmsAgain) {
    Handle server(CreateServer("again"));
    Handle first(OpenClient("again"));
    ASSERT_TRUE(WriteText(first.get(), "one"));
    ASSERT_TRUE(WriteText(first.get(), "unread"));
    char buffer[16];
    DWORD n = 0;
    // Without an OVERLAPPED a read blocks, even on an overlapped handle.
    ASSERT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "one");
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));

    // The dropped client learns on its next write, told from a server that closed; no
    // signal kills this process.
    EXPECT_FALSE(WriteText(first.get(), "late"));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);

    // Disconnected and not yet armed: nobody can connect.
    EXPECT_EQ(OpenClient("again"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    Handle second(OpenClient("again"));
    ASSERT_TRUE(second.valid()) << GetLastError();
    ASSERT_TRUE(WriteText(second.get(), "two"));
    ASSERT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &n, FALSE));
    ASSERT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "two");
}

TEST_F(PipeServers, ClosingTheLastInstanceRemovesTheEndpoint) {
    Handle a(CreateServer("twice", {.maxInstances = 2}));
    Handle b(CreateServer("twice", {.maxInstances = 2}));
    const auto both = Entries().size();
    a.Close();
    if (kInstancesOwnEntries) {
        EXPECT_LT(Entries().size(), both);
        EXPECT_FALSE(Entries().empty()); // b still owns its files
    }
    Handle client(OpenClient("twice"));
    EXPECT_TRUE(client.valid());
    client.Close();
    b.Close();
    EXPECT_THAT(Entries(), ::testing::IsEmpty());
    EXPECT_EQ(OpenClient("twice"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

class PipeClients : public PipeTest {};

TEST_F(PipeClients, NoServerIsNotFound) {
    SetLastError(0);
    EXPECT_EQ(OpenClient("nobody"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WaitNamedPipeW(PipePath("nobody").c_str(), 1000));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A process that opens one name again and again (a trace is a connection each) must always
// reach the instances that listen now: not the one it reached before once that one went, and
// not only that one while it is taken.
TEST_F(PipeClients, OpensAgainReachTheServerThatListensNow) {
    {
        Handle first(CreateServer("again"));
        Handle client(OpenClient("again"));
        ASSERT_TRUE(client.valid()) << GetLastError();
    }
    EXPECT_EQ(OpenClient("again"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    Handle second(CreateServer("again"));
    {
        Handle client(OpenClient("again"));
        ASSERT_TRUE(client.valid()) << GetLastError();
        ASSERT_TRUE(WriteText(client.get(), "to the second"));
    }
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    EXPECT_FALSE(ConnectNamedPipe(second.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    char buffer[32];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(second.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "to the second");
}

TEST_F(PipeClients, OpensAgainFindTheFreeInstanceWhileTheLastOneIsTaken) {
    std::vector<Handle> instances;
    for (int i = 0; i < 3; ++i) {
        instances.emplace_back(CreateServer("several", {.maxInstances = 3}));
    }
    std::vector<Handle> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(OpenClient("several"));
        ASSERT_TRUE(clients.back().valid()) << i << ": " << GetLastError();
    }
    EXPECT_EQ(OpenClient("several"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    // The first client's instance comes free: only it can take the next one.
    ASSERT_TRUE(DisconnectNamedPipe(instances[0].get()));
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    ConnectNamedPipe(instances[0].get(), &ov);
    Handle next(OpenClient("several"));
    EXPECT_TRUE(next.valid()) << GetLastError();
}

TEST_F(PipeClients, EveryInstanceTakenIsBusyAcrossProcesses) {
    Handle server(CreateServer("taken"));
    auto holder = StartReadyPeer({"client-hold", "taken"});
    // The peer holds the only instance even before the server accepted it.
    EXPECT_EQ(OpenClient("taken"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    EXPECT_EQ(OpenClient("taken"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    const auto start = Clock::now();
    EXPECT_FALSE(WaitNamedPipeW(PipePath("taken").c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_TRUE(StopPeer(*holder));
}

// Without socket diagnostics an instance whose client is queued but not accepted still
// looks free; a client that opens and waits in a loop must not burn a core meanwhile.
TEST_F(PipeClients, WaitingWithoutSocketDiagnosticsDoesNotSpin) {
    Handle server(CreateServer("nodiag"));
    Handle holder(OpenClient("nodiag")); // queued, never accepted: the instance stays taken
    ASSERT_TRUE(holder.valid());
    win32_test::DisableSocketDiagnostics(true);
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto cpuStart = cpu();
    const auto start = Clock::now();
    int opens = 0;
    while (Clock::now() - start < std::chrono::seconds(1)) {
        Handle again(OpenClient("nodiag"));
        ASSERT_FALSE(again.valid());
        ASSERT_EQ(GetLastError(), ERROR_PIPE_BUSY);
        ++opens;
        WaitNamedPipeW(PipePath("nodiag").c_str(), 1000);
    }
    win32_test::DisableSocketDiagnostics(false);
    EXPECT_LT(cpu() - cpuStart, std::chrono::milliseconds(250)) << opens << " opens";
}

TEST_F(PipeClients, WaitNamedPipeReturnsOnceAnInstanceIsFree) {
    Handle server(CreateServer("wait", {.maxInstances = 2}));
    Handle holder(OpenClient("wait"));
    ASSERT_TRUE(holder.valid());
    std::thread freer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A second instance appears.
        HANDLE h = CreateServer("wait", {.maxInstances = 2});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseHandle(h);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(WaitNamedPipeW(PipePath("wait").c_str(), 5000)) << GetLastError();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    Handle second(OpenClient("wait"));
    EXPECT_TRUE(second.valid()) << GetLastError();
    second.Close();
    freer.join();
}

// A log client's pattern: one message a connection, one connection after another, to a
// server of one instance that listens again after each. A waiter must see the instance
// listen again at once, however that falls between its failed open and its wait; a missed
// re-arm costs a waiter a whole pause between looks.
TEST_F(PipeClients, ConnectionsOneAfterAnotherWaitOnlyForTheServer) {
    constexpr int kConnections = 200;
    Handle server(CreateServer("oneafter"));
    ASSERT_TRUE(server.valid()) << GetLastError();
    std::atomic<int> served{0};
    std::thread serving([&] {
        // Overlapped, each step bounded: a client that never comes must not hold the test.
        Handle done = NewEvent();
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        const auto finish = [&](BOOL started, DWORD& n) {
            // Taken at once: the calls that follow may change it even when they succeed.
            const DWORD error = started ? ERROR_SUCCESS : GetLastError();
            if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
                return true; // a client got here first; gone again or not, its record waits
            }
            if (error == ERROR_IO_PENDING &&
                WaitForSingleObject(done.get(), 5000) != WAIT_OBJECT_0) {
                CancelIo(server.get());
                return false;
            }
            return (started || error == ERROR_IO_PENDING) &&
                   GetOverlappedResult(server.get(), &ov, &n, FALSE) != FALSE;
        };
        char buffer[64];
        for (int i = 0; i < kConnections; ++i) {
            DWORD n = 0;
            if (!finish(ConnectNamedPipe(server.get(), &ov), n)) {
                return;
            }
            if (finish(ReadFile(server.get(), buffer, sizeof buffer, &n, &ov), n) && n > 0) {
                ++served;
            }
            DisconnectNamedPipe(server.get());
        }
    });
    const std::u16string path = PipePath("oneafter");
    const auto start = Clock::now();
    int sent = 0;
    for (int i = 0; i < kConnections; ++i) {
        HANDLE h = INVALID_HANDLE_VALUE;
        while ((h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr)) == INVALID_HANDLE_VALUE &&
               GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(path.c_str(), 5000)) {
        }
        if (h == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "connection " << i << ": error " << GetLastError();
            break;
        }
        Handle client(h);
        sent += WriteText(client.get(), "record") ? 1 : 0;
    }
    const auto elapsed = Clock::now() - start;
    serving.join();
    EXPECT_EQ(sent, kConnections);
    EXPECT_EQ(served.load(), kConnections);
    // About 0.1 ms a connection here; one missed re-arm in ten would already take 2 s.
    EXPECT_LT(elapsed, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

// A waiter that has looked for longer than its quick looks sleeps on the endpoint directory:
// an instance taken for a while must wake it when it listens again, not leave it to its
// next look a tenth of a second later. Three rounds, so a lucky look cannot pass for a wake.
TEST_F(PipeClients, InstanceTakenForAWhileWakesItsWaiterWhenItListensAgain) {
    Handle server(CreateServer("awhile"));
    ASSERT_TRUE(server.valid()) << GetLastError();
    const std::u16string path = PipePath("awhile");
    Handle event = NewEvent();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Handle client(OpenClient("awhile"));
        ASSERT_TRUE(client.valid()) << GetLastError();
        DWORD n = 0;
        ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &n, TRUE)) << GetLastError();
        std::atomic<Clock::rep> woken{0};
        std::thread waiter([&] {
            if (WaitNamedPipeW(path.c_str(), 5000)) {
                woken = Clock::now().time_since_epoch().count();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        client.Close();
        ASSERT_TRUE(DisconnectNamedPipe(server.get()));
        const auto listening = Clock::now();
        ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        waiter.join();
        ASSERT_NE(woken.load(), 0) << "the waiter gave up";
        const auto late = Clock::time_point(Clock::duration(woken.load())) - listening;
        EXPECT_LT(late, std::chrono::milliseconds(30))
            << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms";
    }
}

TEST_F(PipeClients, MessageModeOnlyOnMessagePipes) {
    struct Case {
        DWORD pipeMode;
        BOOL expected;
    };
    for (const Case c : {Case{PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, TRUE},
                         Case{PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, FALSE}}) {
        Handle server(CreateServer("mode", {.pipeMode = c.pipeMode}));
        Handle client(OpenClient("mode"));
        ASSERT_TRUE(client.valid());
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetLastError(0);
        EXPECT_EQ(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr), c.expected);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

TEST_F(PipeClients, AccessOtherThanWriteIsRefused) {
    Handle server(CreateServer("access"));
    EXPECT_EQ(CreateFileW(PipePath("access").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Handle client(OpenClient("access"));
    char buffer[4];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(server.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PipeClients, WritingToAClosedServerFailsWithoutASignal) {
    Handle server(CreateServer("closing"));
    Handle client(OpenClient("closing"));
    ASSERT_TRUE(client.valid());
    server.Close();
    // With the default SIGPIPE action a write to a socket nobody reads ends this process.
    const testsupport::DefaultBrokenPipeSignal defaultAction;
    EXPECT_FALSE(WriteText(client.get(), "anyone?"));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_FALSE(WriteText(client.get(), "still?"));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(PipeClients, ServerInAnotherProcessReceivesEveryMessage) {
    auto server = StartReadyPeer({"server-read", "remote"});
    Handle client(OpenClient("remote"));
    ASSERT_TRUE(client.valid()) << GetLastError();
    for (const char* m : {"first", "", "third"}) {
        ASSERT_TRUE(WriteText(client.get(), m));
    }
    client.Close();
    ASSERT_EQ(server->Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(server->Stdout(), "ready\nmsg 5 first\nmsg 0 \nmsg 5 third\nend\n");
}

} // namespace
