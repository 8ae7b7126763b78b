// The POSIX-only roles (another user, descriptors, kernel ids, sockets, POSIX accounts)
// have no Windows cases.
#include "tests/win32/peer_roles.h"

namespace peer {

int RunOsRole(const std::vector<std::string>&) {
    return 2;
}

} // namespace peer
