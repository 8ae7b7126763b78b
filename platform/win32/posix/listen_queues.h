// How many connections wait on each listening Unix socket of the machine, keyed by the
// inode of the socket's file. An instance whose one queued client has not been accepted
// yet still has its socket file, but is not free: this tells the two apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace win32_posix {

// Null when the kernel cannot say (no socket diagnostics).
std::optional<std::map<std::uint64_t, std::uint32_t>> ListeningQueueLengths();

// False once the kernel has refused socket diagnostics (a container without netlink):
// a listening instance may then hold a client that has not been accepted yet.
bool ListeningQueuesKnown();

} // namespace win32_posix
