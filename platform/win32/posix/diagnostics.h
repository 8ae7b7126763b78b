// Why the layer refused something that an administrator has to fix: a directory or an
// endpoint that another account holds. The system's code sees only an error number, so
// the reason goes to standard error (a web server's error log, a service's console).
#pragma once

#include <string>
#include <sys/types.h>

namespace win32_posix {

// Writes "pipes: <message>" once per process and distinct message.
void Diagnose(const std::string& message);

// "name (uid N)", or "uid N" for an account without a name.
std::string AccountName(uid_t uid);

} // namespace win32_posix
