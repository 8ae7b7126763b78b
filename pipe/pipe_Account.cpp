#include "pipe/pipe_Account.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Closes a handle on every way out.
struct HandleCloser {
    HANDLE h = nullptr;
    ~HandleCloser() {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
};

} // namespace

bool pipe_PeerAccount(HANDLE hPipe, bool bServerEnd, PipeAccount& account) {
    account.known = false;
    ULONG pid = 0;
    const BOOL bGotId = bServerEnd ? GetNamedPipeServerProcessId(hPipe, &pid)
                                   : GetNamedPipeClientProcessId(hPipe, &pid);
    if (!bGotId) {
        return false;
    }
    HandleCloser process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    HandleCloser token;
    if (process.h == nullptr || !OpenProcessToken(process.h, TOKEN_QUERY, &token.h)) {
        return false;
    }
    DWORD cbNeeded = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &cbNeeded);
    if (cbNeeded == 0) {
        return false;
    }
    std::vector<BYTE> info(cbNeeded);
    if (!GetTokenInformation(token.h, TokenUser, info.data(), cbNeeded, &cbNeeded)) {
        return false;
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.data());
    account.known = CopySid(sizeof account.sid, account.sid, user->User.Sid) != FALSE;
    return account.known;
}

bool pipe_IsServiceAccount(const PipeAccount& account) {
    if (!account.known) {
        return false;
    }
    auto* sid = const_cast<BYTE*>(account.sid); // the calls take a non-const PSID
    if (IsWellKnownSid(sid, WinLocalSystemSid)) {
        return true;
    }
    // Named by the administrator, where the web server's environment is set: it then stands
    // alone. One that does not read as a SID trusts nobody, rather than the namespace's owner.
    if (const char* configured = std::getenv(PIPE_SERVICE_SID_VARIABLE); configured != nullptr) {
        const std::u16string text(configured, configured + std::strlen(configured));
        PSID named = nullptr;
        if (!ConvertStringSidToSidW(text.c_str(), &named)) {
            return false;
        }
        const bool bService = EqualSid(sid, named) != FALSE;
        LocalFree(named);
        return bService;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(u"\\\\.\\pipe\\", SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool bService = owner != nullptr && EqualSid(sid, owner) != FALSE;
    LocalFree(descriptor);
    return bService;
}

bool pipe_SameAccount(const PipeAccount& a, const PipeAccount& b) {
    return a.known && b.known &&
           EqualSid(const_cast<BYTE*>(a.sid), const_cast<BYTE*>(b.sid)) != FALSE;
}
