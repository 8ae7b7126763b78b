// A place in the kernel's queue of a busy instance. A client that only tries now and then
// never gets a turn while others wait in connect(2) itself: whenever the instance frees its
// one-connection queue, a blocked connector takes it at once. So a waiter on a name of one
// instance waits in that queue too, in turn with everybody else, and the connection it gets
// is kept for this process's next open of the name.
#pragma once

#include "platform/win32/posix/fd.h"

#include <string>

namespace win32_posix {

// For WaitNamedPipeW: waits in the queue of the one instance of `key`, for `timeoutMs` at most
// (NMPWAIT_WAIT_FOREVER: without end). ERROR_SUCCESS: connected to an instance of the name's
// own account, and kept; ERROR_SEM_TIMEOUT: the time is over; ERROR_NOT_SUPPORTED: the name is
// our own account's, has several instances or no instance file to wait at, so the caller
// waits its own way.
DWORD QueueForSoleInstance(const std::string& dir, const std::string& key, DWORD timeoutMs);

// For CreateFileW: a connection that a wait of this process got for `key` a moment ago, if any.
bool TakeQueuedConnection(const std::string& dir, const std::string& key, UniqueFd& socket,
                          bool& messageType);

} // namespace win32_posix
