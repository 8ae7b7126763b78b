// The system talks only to services of its trusted account. Tests run the services under
// their own account: on POSIX their private endpoint directory is that account's, which
// makes it the trusted one; on Windows, whose pipe namespace says no such thing, this
// account is named as the services' in `variable` of this process's environment (its
// children inherit it).
#pragma once

namespace testsupport {

void TrustThisAccountsServices(const char* variable);

} // namespace testsupport
