#include "peers/common/service_notify.h"

namespace peers {

// Windows' service control manager is not spoken to: the peers run as console programs there.
void NotifyReady() {}
void NotifyStatus(const std::string&) {}
void NotifyStopping() {}

} // namespace peers
