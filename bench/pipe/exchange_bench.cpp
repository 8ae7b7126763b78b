// The named-pipe transport as the NT-domain query uses it: one whole request/reply exchange
// with a small and with a 10 MB reply, beside the platform layer's own pipe round trip, so
// the transport's overhead over the layer can be read off one run.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/pipe/reply_service.h"
#include "pipe/pipe_Server.h"
#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"
#include "tests/support/pipe_dir.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr DWORD kTimeoutSeconds = 30; // the query's bound on each wait for the reply

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Names of eight characters a line ("D000042\n"), as UTF-16LE: `bytes` must be a multiple of 16.
std::u16string NameLines(std::size_t bytes) {
    std::u16string text;
    text.reserve(bytes / 2);
    char line[16];
    for (std::size_t i = 0; text.size() * 2 < bytes; ++i) {
        std::snprintf(line, sizeof line, "D%06zu\n", i % 1000000);
        text.append(line, line + 8);
    }
    return text;
}

std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// A fresh reply pipe name per exchange, as the query makes one per run. With the tab and the
// command name the command is 46 characters: 92 bytes.
std::u16string ReplyPipeName(std::int64_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(n % 10000000));
    const std::string ascii = std::string("CMDHO_GET_NT_DOMAIN") + digits;
    return std::u16string(ascii.begin(), ascii.end());
}

// What the query does for one request: a reply pipe armed with a 30-second bound on each
// wait, the command sent, the reply fetched; the server goes with the scope.
bool Exchange(const std::u16string& replyPipe, std::u16string& reply) {
    const UniqueHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    if (timer == nullptr) {
        return false;
    }
    CPipeServer server;
    server.m_dwTimeout = kTimeoutSeconds;
    const std::u16string command = u"CMDHO_GET_NT_DOMAIN\t" + replyPipe;
    return PipeSendAndRecvW(command.data(), static_cast<DWORD>(command.size() * 2),
                            replyPipe.c_str(), kServicePipe, &server, timer.get()) &&
           server.FetchCmd(reply);
}

void RunExchanges(benchmark::State& state, std::size_t replyBytes) {
    const testsupport::ScopedPipeDir pipeDir;
    const std::u16string expected = NameLines(replyBytes);
    const ReplyService service(kServicePipe, Utf16Le(expected));
    if (!service.Listening()) {
        state.SkipWithError("cannot create the service pipe");
        return;
    }
    std::u16string reply;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (!Exchange(ReplyPipeName(n++), reply) || reply.size() != expected.size()) {
            state.SkipWithError(("exchange failed; service: " + service.FirstFailure()).c_str());
            return;
        }
    }
    if (reply != expected) {
        state.SkipWithError("the reply arrived altered");
        return;
    }
    if (service.Failures() > 0) {
        state.SkipWithError(("service: " + service.FirstFailure()).c_str());
        return;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(replyBytes));
}

void BM_Exchange1KReply(benchmark::State& state) {
    RunExchanges(state, 1024);
}

void BM_Exchange10MBReply(benchmark::State& state) {
    RunExchanges(state, 10 * 1024 * 1024);
}

// The layer alone, on one thread: create a message pipe, connect a client, write 100 bytes,
// read them, close both ends.
void BM_LayerRoundTrip(benchmark::State& state) {
    const testsupport::ScopedPipeDir pipeDir;
    const std::u16string path = u"\\\\.\\pipe\\layer round trip";
    const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char payload[100];
    for (std::size_t i = 0; i < sizeof payload; ++i) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    char received[1024];
    for (auto _ : state) {
        const HANDLE server = CreateNamedPipeW(
            path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 1000, nullptr);
        if (server == INVALID_HANDLE_VALUE) {
            state.SkipWithError("CreateNamedPipeW failed");
            return;
        }
        const UniqueHandle serverEnd(server);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD n = 0;
        if (!ConnectNamedPipe(server, &overlapped) && GetLastError() != ERROR_IO_PENDING &&
            GetLastError() != ERROR_PIPE_CONNECTED) {
            state.SkipWithError("ConnectNamedPipe failed");
            return;
        }
        const HANDLE client =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) {
            state.SkipWithError("CreateFileW failed");
            return;
        }
        const UniqueHandle clientEnd(client);
        if (!GetOverlappedResult(server, &overlapped, &n, TRUE) ||
            !WriteFile(client, payload, sizeof payload, &n, nullptr) || n != sizeof payload) {
            state.SkipWithError("connect or write failed");
            return;
        }
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        n = 0;
        if ((!ReadFile(server, received, sizeof received, &n, &overlapped) &&
             GetLastError() != ERROR_IO_PENDING) ||
            !GetOverlappedResult(server, &overlapped, &n, TRUE) || n != sizeof payload) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof payload));
}

BENCHMARK(BM_LayerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Exchange1KReply)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Exchange10MBReply)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
