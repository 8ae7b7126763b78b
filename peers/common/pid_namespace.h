// A process's id as the process itself knows it. In a PID namespace of its own (a container's,
// say) a process has another id than the one the kernel reports to a peer outside it, and
// what it claims in its own words is its own one.
#pragma once

#include <cstdint>
#include <string>

namespace peers {

// The id that the process this process knows as `pid` has in its own, innermost PID namespace:
// `pid` itself when it shares ours. 0 when the system cannot say (it is gone, or hidden from
// us). Read while the process is connected, so that `pid` is still that process.
std::uint32_t OwnPid(std::uint32_t pid);

// The same from the text of /proc/<pid>/status: the last field of its NSpid line, whose first
// field must be `pid` (else that /proc is another namespace's view). 0 without such a line.
std::uint32_t OwnPidFromStatus(const std::string& status, std::uint32_t pid);

} // namespace peers
