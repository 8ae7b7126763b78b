// Instance files this process judged and reached once, kept for its life. A process that
// opens one name again and again (each trace is a connection of its own) then skips the look
// at the marker and the judging of the file: the kept descriptor reaches the same socket,
// never a file put at the path since, and a socket whose listener has gone only refuses.
#pragma once

#include "platform/win32/posix/endpoint_sockets.h"
#include "platform/win32/posix/fd.h"

#include <string>
#include <sys/types.h>

namespace win32_posix {

// Connects through the instance file kept for `id` (directory/key). Connected only when the
// kernel says the listener is the account it was kept for; a kept file that no longer listens
// is forgotten (Refused, Gone). Failed when none is kept.
// `foreign`: whether the owner was another account than ours when the file was kept.
ConnectOutcome ConnectThroughKept(const std::string& id, UniqueFd& socket, ucred& peer,
                                  bool& messageType, bool& foreign);

// Keeps `at` (an O_PATH descriptor of an instance file of `owner`'s) for `id`.
void KeepEndpoint(const std::string& id, UniqueFd at, uid_t owner, bool messageType);

} // namespace win32_posix
