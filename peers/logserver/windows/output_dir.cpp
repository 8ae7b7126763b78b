#include "peers/logserver/output_dir.h"
#include "peers/common/service_main.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

namespace logserver {

namespace {

std::string Failed(const char* what, DWORD error) {
    return std::string(what) + " failed, err=" + std::to_string(error);
}

} // namespace

bool MakeOutputDirectoryOwn(const std::string& filePath, std::string& error) {
    if (!peers::RunningAsService()) {
        return true; // a console run writes where its caller says, with its caller's access
    }
    const std::size_t slash = filePath.find_last_of("\\/");
    if (slash == std::string::npos) {
        return true;
    }
    const std::string directory = filePath.substr(0, slash);
    if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = Failed(("creating " + directory).c_str(), GetLastError());
        return false;
    }
    HANDLE token = nullptr;
    std::vector<BYTE> user(256);
    DWORD size = static_cast<DWORD>(user.size());
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        error = Failed("reading the service's account", GetLastError());
        if (token != nullptr) {
            CloseHandle(token);
        }
        return false;
    }
    CloseHandle(token);
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    DWORD administratorsSize = sizeof administrators;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize);
    PSID owners[] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, system, administrators};
    EXPLICIT_ACCESSW entries[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(owners[i]);
    }
    PACL acl = nullptr;
    if (const DWORD result = SetEntriesInAclW(3, entries, nullptr, &acl); result != ERROR_SUCCESS) {
        error = Failed("building the access list", result);
        return false;
    }
    // Protected: nothing inherited from ProgramData, where every user may read.
    const DWORD result = SetNamedSecurityInfoA(
        const_cast<char*>(directory.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
        nullptr);
    LocalFree(acl);
    if (result != ERROR_SUCCESS) {
        error = Failed(("setting the access of " + directory).c_str(), result);
        return false;
    }
    return true;
}

} // namespace logserver
