#include "tests/support/service_account.h"

namespace testsupport {

// The endpoint directory's owner is the anchor, and each test's directory is this account's.
void TrustThisAccountsServices(const char*) {}

} // namespace testsupport
