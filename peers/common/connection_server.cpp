#include "peers/common/connection_server.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include "peers/common/stop_signal.h"
#include "pipe/pipe_Server.h"
#include "pipe/pipe_path.h"

namespace peers {

namespace {

// False once the pipe's endpoints are gone (someone removed the endpoint directory or our
// files in it): nobody can reach the service any more, so it had better stop and say so than
// run on unreachable.
bool StillReachable(const char16_t* pipeName) {
    char16_t path[260];
    FormatPipePath(path, std::size(path), pipeName);
    if (WaitNamedPipeW(path, 1)) {
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

} // namespace

bool ServeConnections(const ServeOptions& options, const std::function<void()>& onListening,
                      const std::function<void(Connection&&)>& onConnection) {
    CPipeServer server;
    server.m_dwTimeout = 1; // seconds of silence before the wait gives way to the timer
    if (!server.Initial(options.instances, options.pipeName, options.wake)) {
        return false;
    }
    onListening();

    std::map<DWORD, Connection> open;
    std::vector<BYTE> buf(64 * 1024);
    int failuresInARow = 0;
    DWORD dwLastLook = GetTickCount();
    for (;;) {
        DWORD cb = static_cast<DWORD>(buf.size());
        DWORD instance = 0;
        const PipeReadResult result = server.WaitAndReadAny(buf.data(), &cb, &instance);
        if (GetTickCount() - dwLastLook >= 1000) {
            dwLastLook = GetTickCount();
            if (!StillReachable(options.pipeName)) {
                std::fprintf(stderr, "the pipe's endpoints are gone (was the endpoint "
                                     "directory removed?): stopping\n");
                SetLastError(ERROR_FILE_NOT_FOUND);
                return false;
            }
        }
        if (result == PipeReadResult::UserObject) {
            if (StopRequested()) {
                return true;
            }
            // A second without a word: whoever is connected has stalled. Free the instances.
            for (DWORD i = 0; i < server.m_dwCount; ++i) {
                if (server.m_Inst[i].dwState == STATE_READING) {
                    std::fprintf(stderr, "dropped a silent client\n");
                    server.ReconnectInstance(i);
                    open.erase(i);
                }
            }
            continue;
        }
        if (result == PipeReadResult::Failed) {
            // A client that vanished mid-connect is worth a retry; a wait that keeps failing
            // is not.
            std::fprintf(stderr, "pipe wait or connect failed, err=%lu\n",
                         static_cast<unsigned long>(GetLastError()));
            if (++failuresInARow == 100) {
                return false;
            }
            Sleep(10);
            continue;
        }
        failuresInARow = 0;
        if (result == PipeReadResult::Refused) {
            continue;
        }
        Connection& connection = open[instance];
        const std::size_t room = options.maxConnectionBytes - connection.bytes.size();
        if (cb > room) {
            connection.overflow = true;
            cb = static_cast<DWORD>(room);
        }
        connection.bytes.append(reinterpret_cast<const char*>(buf.data()), cb);
        if (result == PipeReadResult::Ended) {
            onConnection(std::move(connection));
            open.erase(instance);
        }
    }
}

} // namespace peers
