// SIGINT and SIGTERM, turned into an event a peer's wait can include.
#pragma once

#include "platform/win32/win32.h"

namespace peers {

// Blocks SIGINT and SIGTERM in the calling thread (call it before starting any other thread)
// and returns a manual-reset event that a watcher thread sets when either arrives.
HANDLE StopEventOnSignals();

} // namespace peers
