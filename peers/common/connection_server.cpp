#include "peers/common/connection_server.h"

#include <cstdio>
#include <map>
#include <vector>

#include "peers/common/stop_signal.h"
#include "pipe/pipe_Server.h"

namespace peers {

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
    for (;;) {
        DWORD cb = static_cast<DWORD>(buf.size());
        DWORD instance = 0;
        const PipeReadResult result = server.WaitAndReadAny(buf.data(), &cb, &instance);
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
            std::fprintf(stderr, "pipe wait or connect failed, err=%u\n", GetLastError());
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
