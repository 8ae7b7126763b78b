// The installed log server's trace directory is its own: on Windows, run as a service, it
// gives the directory of its output file an access list of its own account alone (beside
// LocalSystem and the Administrators, who may take any file anyway), inherited by the file.
// The installer creates the directory but cannot set access (wixl writes no LockPermissions).
// On Linux the set-up script makes the directory and systemd runs the service in it.
#pragma once

#include <string>

namespace logserver {

// True when the directory of `filePath` exists and is the service's own (or nothing needs
// doing); else false with the reason in `error`.
bool MakeOutputDirectoryOwn(const std::string& filePath, std::string& error);

} // namespace logserver
