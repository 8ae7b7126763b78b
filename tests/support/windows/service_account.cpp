#include "tests/support/service_account.h"

#include "tests/support/scoped_env.h"

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

namespace testsupport {

void TrustThisAccountsServices(const char* variable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    LPSTR text = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid,
                               &text)) {
        SetEnv(variable, std::string(text));
        LocalFree(text);
    }
    CloseHandle(token);
}

} // namespace testsupport
