// Serves several instances of one pipe at once and hands over each connection's bytes when
// its client closes: what both peers need from the reply pipe server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/win32/win32.h"

namespace peers {

struct Connection {
    std::string bytes; // everything the client wrote, messages joined
    bool overflow;     // the client wrote more than the limit; bytes holds the first part
};

struct ServeOptions {
    const char16_t* pipeName;
    DWORD instances;
    std::size_t maxConnectionBytes;
    // A manual-reset waitable timer: it wakes the server after each idle second (clients
    // connected but silent that long are dropped) and, fired by StopOnSignals, to stop.
    HANDLE wake;
};

// Returns false when the pipe cannot be created; otherwise serves until a stop is requested
// and returns true. onListening runs once the pipe accepts clients.
bool ServeConnections(const ServeOptions& options, const std::function<void()>& onListening,
                      const std::function<void(Connection&&)>& onConnection);

} // namespace peers
