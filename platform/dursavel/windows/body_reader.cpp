// The request body from a CRT descriptor on Windows. A web server hands the body over an
// anonymous pipe, which cannot be waited on: the pipe is polled for bytes until the
// deadline. Files and consoles are read as they come.
#include "platform/dursavel/request.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

namespace dursavel {

namespace {

// Bytes waiting in `pipe`; 0 when none yet, -1 once the writer is gone.
long long PipeBytesReady(HANDLE pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        return -1;
    }
    return available;
}

} // namespace

std::string ReadBody(int fd, std::size_t length, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    std::string body;
    if (handle == INVALID_HANDLE_VALUE) {
        return body;
    }
    const bool isPipe = GetFileType(handle) == FILE_TYPE_PIPE;
    char chunk[16384];
    while (body.size() < length) {
        DWORD want = static_cast<DWORD>(std::min(sizeof chunk, length - body.size()));
        if (isPipe) {
            const long long ready = PipeBytesReady(handle);
            if (ready < 0) {
                break; // the writer closed its end
            }
            if (ready == 0) {
                if (Clock::now() >= deadline) {
                    break;
                }
                Sleep(1);
                continue;
            }
            want = static_cast<DWORD>(std::min<long long>(want, ready));
        }
        DWORD got = 0;
        if (!ReadFile(handle, chunk, want, &got, nullptr) || got == 0) {
            break;
        }
        body.append(chunk, got);
    }
    return body;
}

} // namespace dursavel
