// A request to stop (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or the process's stop
// event), turned into something a peer's single wait can notice.
#pragma once

#include "platform/win32/win32.h"

namespace peers {

// Blocks SIGINT and SIGTERM in the calling thread (call it before starting any other
// thread). When either arrives, a watcher thread marks the stop and fires `timer` at once,
// so a wait that includes the timer wakes.
void StopOnSignals(HANDLE timer);

bool StopRequested();

} // namespace peers
