#include "peers/common/service_events.h"

namespace peers {

// The same lines already went to standard error, which systemd keeps in the journal.
void ReportServiceEvent(ServiceEvent, const std::string&) {}

} // namespace peers
