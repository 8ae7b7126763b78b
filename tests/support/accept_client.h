// Waits for a pipe instance's client, taking one that came first too: connected still
// (ERROR_PIPE_CONNECTED) or gone again with its messages left to read (ERROR_NO_DATA).
#pragma once

#include "platform/win32/win32.h"

namespace testsupport {

inline bool AcceptClient(HANDLE pipe) {
    if (ConnectNamedPipe(pipe, nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

} // namespace testsupport
