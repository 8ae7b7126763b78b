// Accounts as Windows names them: a local user's SID is S-1-22-1-<uid>, root's is
// LocalSystem (S-1-5-18), so that "the same account" means the same uid.
#pragma once

#include "platform/win32/win32.h"

#include <sys/types.h>
#include <vector>

namespace win32_posix {

// The SID of `uid`, as bytes.
std::vector<BYTE> SidOfUid(uid_t uid);

// Remembers the kernel's word on a pipe peer, which holds even after the peer is gone and
// its id reused: OpenProcess of `pid` then names `uid`.
void RememberPeer(pid_t pid, uid_t uid);

} // namespace win32_posix
