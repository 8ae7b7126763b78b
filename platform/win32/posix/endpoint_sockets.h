// Unix-socket connections to an endpoint file, and what the kernel says of the other end.
#pragma once

#include "platform/win32/posix/fd.h"

#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace win32_posix {

// A Unix socket address for `path`; a path longer than sun_path is reached through its
// directory's descriptor in /proc/self/fd, which `dirHold` keeps open.
bool MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& length, UniqueFd& dirHold);

enum class ConnectOutcome { Connected, Busy, Refused, Gone, Denied, Failed };

// A connect that never waits.
ConnectOutcome TryConnect(const std::string& path, UniqueFd& out);

// What the kernel recorded of the other end of a connected socket when it connected.
bool PeerCredentials(int fd, ucred& peer);

} // namespace win32_posix
