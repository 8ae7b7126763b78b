// Telling the service manager how the service is doing: systemd's notify protocol over
// NOTIFY_SOCKET on Linux; nothing when that variable is unset, and nothing on Windows.
#pragma once

#include <string>

namespace peers {

void NotifyReady();                         // READY=1, once the pipes listen
void NotifyStatus(const std::string& line); // STATUS=<one line>
void NotifyStopping();                      // STOPPING=1

} // namespace peers
