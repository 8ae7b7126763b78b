// Serves several instances of one pipe at once and hands over each connection's bytes when
// its client closes: what both peers need from a pipe server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pipe/pipe_Account.h"
#include "platform/win32/win32.h"

namespace peers {

struct Connection {
    std::string bytes; // everything the client wrote, messages joined
    bool overflow;     // the client wrote more than the limit; bytes holds the first part
    // The sender as the system knows it, taken when it connected: what it claims in its
    // bytes proves nothing. 0 and an unknown account when the system could not say.
    DWORD senderPid;
    PipeAccount senderAccount;
};

struct ServeOptions {
    const char16_t* pipeName;
    DWORD instances;
    std::size_t maxConnectionBytes;
    // A manual-reset waitable timer: the server arms it for its next deadline, and
    // StopOnSignals fires it to stop.
    HANDLE wake;
    // Each connection's own limits: silent this long, or connected this long however it
    // trickles, and it is dropped unheard. No other client's traffic extends them.
    DWORD idleMs = 1000;
    DWORD connectionMs = 2000;
    // Asked on every turn of the loop (fire `wake` to have it asked at once): false ends
    // serving, as a stop does, and the pipe is withdrawn. Empty: serve until stopped.
    std::function<bool()> keepServing = {};
};

// Returns false when the pipe cannot be created; otherwise serves until a stop is requested or
// keepServing says no, and returns true. onListening runs once the pipe accepts clients. Instances
// that cannot listen again are reported on standard error and tried again each second.
bool ServeConnections(const ServeOptions& options, const std::function<void()>& onListening,
                      const std::function<void(Connection&&)>& onConnection);

} // namespace peers
