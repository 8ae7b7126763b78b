#include "peers/common/service_notify.h"

#include <windows.h>

namespace peers {

void ReportServiceState(DWORD state); // service_main.cpp: nothing outside a service

// The service control manager hears RUNNING and STOP_PENDING; the status lines go to the
// Event Log where they mark a change (service_events.h), not here.
void NotifyReady() {
    ReportServiceState(SERVICE_RUNNING);
}
void NotifyStatus(const std::string&) {}
void NotifyStopping() {
    ReportServiceState(SERVICE_STOP_PENDING);
}

} // namespace peers
