// The platform layer's pipe against plain Unix sockets moving the same bytes, in one run.
// One request/reply round trip: create the pipe, a client connects, writes, the server
// reads, both close. All on one thread, as the system runs it.
#include "bench/win32/bench_dir.h"
#include "platform/win32/win32.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using win32bench::Dir;

// The reply server's way: overlapped instance open to everyone, overlapped connect and
// read collected through their event; the client writes synchronously.
void LayerExchange(benchmark::State& state, const std::vector<char>& message) {
    // Makes the run's private directory on first use, before any pipe is created.
    Dir();
    const std::u16string path = u"\\\\.\\pipe\\CMDHO_GET_NT_DOMAIN_1234_5678";
    // The spare byte makes a longer message show up as a count above the size, instead of exactly
    // filling the buffer.
    std::vector<char> buffer(message.size() + 1);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    // The 100-byte request takes the synchronous path. The 1048576-byte message is above 65536 and
    // takes the overlapped one.
    const bool big = message.size() > 65536;
    for (auto _ : state) {
        HANDLE server =
            CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 1000, &sa);
        OVERLAPPED ov{};
        ov.hEvent = event;
        // The result is not checked here; the connect's completion is collected through the event
        // below.
        ConnectNamedPipe(server, &ov);
        HANDLE client = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    big ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) {
            state.SkipWithError("client open failed");
            break;
        }
        DWORD n = 0;
        if (!big) {
            // A synchronous write returns before the read is posted.
            WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &n, nullptr);
            WaitForSingleObject(event, INFINITE);
            GetOverlappedResult(server, &ov, &n, FALSE);
            // A pending read is finished by waiting on its result.
            if (!ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &ov)) {
                GetOverlappedResult(server, &ov, &n, TRUE);
            }
        } else {
            // More than any socket buffer: write and read overlap, one thread drives both.
            HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            OVERLAPPED wov{};
            wov.hEvent = writeEvent;
            WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &n, &wov);
            WaitForSingleObject(event, INFINITE);
            GetOverlappedResult(server, &ov, &n, FALSE);
            ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &ov);
            HANDLE both[] = {event, writeEvent};
            bool readDone = false, writeDone = false;
            while (!readDone || !writeDone) {
                const DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
                if (w == WAIT_OBJECT_0) {
                    readDone = true;
                    ResetEvent(event);
                    GetOverlappedResult(server, &ov, &n, FALSE);
                } else {
                    writeDone = true;
                    ResetEvent(writeEvent);
                    DWORD written = 0;
                    // The written count goes into its own variable so that n keeps the read's
                    // count for the check below.
                    GetOverlappedResult(client, &wov, &written, FALSE);
                }
                if (readDone) {
                    both[0] = writeEvent;
                }
                if (writeDone) {
                    both[1] = both[0];
                }
            }
            CloseHandle(writeEvent);
        }
        // n is the last read's byte count. The 100-byte case needs exactly 100.
        if (n != message.size()) {
            state.SkipWithError("short read");
            break;
        }
        // Both ends are closed each iteration, so the next CreateNamedPipeW can make the
        // one-instance pipe anew.
        CloseHandle(client);
        CloseHandle(server);
    }
    CloseHandle(event);
    // Counts one message per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(message.size()));
}

// The same bytes over a bare Unix socket: listen, connect, send, accept, receive, close.
void SocketExchange(benchmark::State& state, const std::vector<char>& message) {
    const std::string path = Dir().path() + "/plain.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and the copy leaves room for the last byte, so the path stays zero-terminated
    // even if it is truncated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    std::vector<char> buffer(message.size() + 1);
    for (auto _ : state) {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener, 0);
        // Both ends are non-blocking, so a full socket buffer returns EAGAIN instead of stalling
        // the single thread.
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        std::size_t sent = 0, got = 0;
        // Each pass sends what the socket takes and reads what has arrived. On EAGAIN it sleeps in
        // poll until the server can read or, while bytes remain unsent, the client can write.
        while (got < message.size()) {
            if (sent < message.size()) {
                const ssize_t w =
                    send(client, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (w > 0) {
                    sent += static_cast<std::size_t>(w);
                }
            }
            const ssize_t r = read(server, buffer.data() + got, buffer.size() - got);
            if (r > 0) {
                got += static_cast<std::size_t>(r);
            } else if (r < 0 && errno == EAGAIN) {
                pollfd fds[] = {{server, POLLIN, 0}, {client, POLLOUT, 0}};
                // Once everything is sent, only the server end is polled.
                poll(fds, sent < message.size() ? 2 : 1, -1);
            }
        }
        close(client);
        close(server);
        close(listener);
        // The socket file is removed, so the next iteration's bind on the same path can succeed.
        unlink(path.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(message.size()));
}

const std::vector<char> kRequest(100, 'r');
// 1 << 20 is 1048576 bytes.
const std::vector<char> kMegabyte(1 << 20, 'm');

void BM_Layer_RoundTrip100B(benchmark::State& state) {
    LayerExchange(state, kRequest);
}
void BM_Socket_RoundTrip100B(benchmark::State& state) {
    SocketExchange(state, kRequest);
}
void BM_Layer_Message1MB(benchmark::State& state) {
    LayerExchange(state, kMegabyte);
}
void BM_Socket_Message1MB(benchmark::State& state) {
    SocketExchange(state, kMegabyte);
}

// These use the library's default iteration count and time unit.
BENCHMARK(BM_Layer_RoundTrip100B);
BENCHMARK(BM_Socket_RoundTrip100B);
BENCHMARK(BM_Layer_Message1MB);
BENCHMARK(BM_Socket_Message1MB);

} // namespace
