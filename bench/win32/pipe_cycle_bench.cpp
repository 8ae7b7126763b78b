// One record's connection on the layer beside plain Unix sockets doing the same: a client
// connects, writes one record and closes; the server accepts, reads it to the end and listens
// again. This is what every trace costs the log server and the traced process.
//   cycle:  both ends on one thread, one after the other (the work of one cycle)
//   in a row: the server on its own thread, the client sending record after record as a
//           traced process does, waiting whenever the server is not listening yet
// Prints the medians of several interleaved rounds and the layer's ratio to the sockets.
#include "bench/win32/bench_dir.h"
#include "platform/win32/win32.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kGoalRatio = 2.0;
constexpr int kRounds = 15;
constexpr int kRecordsInARow = 2000;
// A trace record of the usual size: a LOG_WRITE command in UTF-16.
const std::vector<char> kRecord(256, 'r');
const std::u16string kPipe = u"\\\\.\\pipe\\Cycle_Bench_Pipe";

using win32bench::Dir;

// Microseconds per record of each round, by benchmark name.
std::map<std::string, std::vector<double>>& Samples() {
    static std::map<std::string, std::vector<double>> samples;
    return samples;
}

void Record(const char* key, std::chrono::steady_clock::duration took, int records) {
    Samples()[key].push_back(std::chrono::duration<double, std::micro>(took).count() / records);
}

// ---- the layer ---------------------------------------------------------------------------

// The log server's instance: one instance, inbound, overlapped, open to every account.
class LayerServer {
public:
    LayerServer() {
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
        m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_pipe = CreateNamedPipeW(
            kPipe.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 1000, &sa);
        if (m_pipe == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("CreateNamedPipeW failed");
        }
        m_ov.hEvent = m_event;
        Listen();
    }
    ~LayerServer() {
        CloseHandle(m_pipe);
        CloseHandle(m_event);
    }
    LayerServer(const LayerServer&) = delete;
    LayerServer& operator=(const LayerServer&) = delete;

    // Waits for the next client, reads its record to the end and listens again. False when
    // the connection went wrong.
    bool TakeOne(DWORD waitMs = INFINITE) {
        DWORD n = 0;
        if (m_pending) {
            if (WaitForSingleObject(m_event, waitMs) != WAIT_OBJECT_0 ||
                !GetOverlappedResult(m_pipe, &m_ov, &n, FALSE)) {
                return false;
            }
        }
        std::size_t got = 0;
        for (;;) {
            if (ReadFile(m_pipe, m_buffer, sizeof m_buffer, &n, &m_ov) ||
                GetLastError() == ERROR_MORE_DATA) {
                GetOverlappedResult(m_pipe, &m_ov, &n, FALSE);
                got += n;
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) {
                if (GetOverlappedResult(m_pipe, &m_ov, &n, TRUE)) {
                    got += n;
                    continue;
                }
            }
            break; // the client closed: its record is whole
        }
        DisconnectNamedPipe(m_pipe);
        Listen();
        return got == kRecord.size();
    }

private:
    void Listen() {
        m_pending = !ConnectNamedPipe(m_pipe, &m_ov) && GetLastError() == ERROR_IO_PENDING;
    }

    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    OVERLAPPED m_ov{};
    bool m_pending = false;
    char m_buffer[4096];
};

// The trace client's way: open (waiting while the one instance is taken), write, close.
bool LayerSend() {
    for (;;) {
        const HANDLE client =
            CreateFileW(kPipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            const BOOL ok =
                WriteFile(client, kRecord.data(), static_cast<DWORD>(kRecord.size()), &n, nullptr);
            CloseHandle(client);
            return ok && n == kRecord.size();
        }
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(kPipe.c_str(), 20000)) {
            return false;
        }
    }
}

void BM_Layer_Cycle(benchmark::State& state) {
    Dir();
    LayerServer server;
    int records = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!LayerSend() || !server.TakeOne()) {
            state.SkipWithError("a record was lost");
            return;
        }
        ++records;
    }
    Record("Layer_Cycle", std::chrono::steady_clock::now() - start, records);
}

void BM_Layer_InARow(benchmark::State& state) {
    Dir();
    for (auto _ : state) {
        LayerServer server;
        std::atomic<int> taken{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread serving([&] {
            while (taken < kRecordsInARow && server.TakeOne(5000)) {
                ++taken;
            }
        });
        bool sent = true;
        for (int i = 0; i < kRecordsInARow && sent; ++i) {
            sent = LayerSend();
        }
        serving.join();
        if (!sent || taken != kRecordsInARow) {
            state.SkipWithError("a record was lost");
            return;
        }
        Record("Layer_InARow", std::chrono::steady_clock::now() - start, kRecordsInARow);
    }
}

// ---- plain Unix sockets --------------------------------------------------------------------

// One listening socket with the smallest backlog, as an instance of one client would have.
class SocketServer {
public:
    SocketServer() {
        m_path = Dir().path() + "/plain.sock";
        ::unlink(m_path.c_str());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = Address();
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 0) != 0) {
            throw std::runtime_error("bind/listen failed");
        }
    }
    ~SocketServer() {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    sockaddr_un Address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        m_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        return addr;
    }

    bool TakeOne() {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, m_buffer, sizeof m_buffer);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return got == kRecord.size();
    }

    // A blocking connect waits in the kernel while the backlog is full.
    bool Send() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = Address();
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::send(fd, kRecord.data(), kRecord.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(kRecord.size());
        ::close(fd);
        return ok;
    }

private:
    std::string m_path;
    int m_listener = -1;
    char m_buffer[4096];
};

void BM_Socket_Cycle(benchmark::State& state) {
    SocketServer server;
    int records = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!server.Send() || !server.TakeOne()) {
            state.SkipWithError("a record was lost");
            return;
        }
        ++records;
    }
    Record("Socket_Cycle", std::chrono::steady_clock::now() - start, records);
}

void BM_Socket_InARow(benchmark::State& state) {
    for (auto _ : state) {
        SocketServer server;
        std::atomic<int> taken{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread serving([&] {
            while (taken < kRecordsInARow && server.TakeOne()) {
                ++taken;
            }
        });
        bool sent = true;
        for (int i = 0; i < kRecordsInARow && sent; ++i) {
            sent = server.Send();
        }
        serving.join();
        if (!sent || taken != kRecordsInARow) {
            state.SkipWithError("a record was lost");
            return;
        }
        Record("Socket_InARow", std::chrono::steady_clock::now() - start, kRecordsInARow);
    }
}

std::optional<double> Median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Report() {
    std::printf("\nmedian microseconds per record over %d rounds, and the layer's ratio to the "
                "sockets\n",
                kRounds);
    bool met = true;
    for (const char* what : {"Cycle", "InARow"}) {
        const auto layer = Median(Samples()[std::string("Layer_") + what]);
        const auto socket = Median(Samples()[std::string("Socket_") + what]);
        if (!layer || !socket || *socket <= 0) {
            std::printf("  %-7s no result\n", what);
            met = false;
            continue;
        }
        const double ratio = *layer / *socket;
        met = met && ratio <= kGoalRatio;
        std::printf("  %-7s layer %8.2f us   sockets %8.2f us   %5.2f x\n", what, *layer, *socket,
                    ratio);
    }
    std::printf("  the layer within %.0f x the sockets: %s\n", kGoalRatio, met ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    const auto add = [](const char* name, void (*fn)(benchmark::State&), bool inARow) {
        auto* b = benchmark::RegisterBenchmark(name, fn)
                      ->Repetitions(kRounds)
                      ->ReportAggregatesOnly(true)
                      ->Unit(benchmark::kMicrosecond);
        if (inARow) {
            b->Iterations(1);
        } else {
            b->Iterations(4000);
        }
    };
    add("Layer_Cycle", BM_Layer_Cycle, false);
    add("Socket_Cycle", BM_Socket_Cycle, false);
    add("Layer_InARow", BM_Layer_InARow, true);
    add("Socket_InARow", BM_Socket_InARow, true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Report();
    return 0;
}
