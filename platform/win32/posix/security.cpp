// Security descriptors: only the DACL's presence matters here. A present null DACL opens
// a pipe to every local user; anything else keeps it to its creator.
#include "platform/win32/posix/last_error.h"

#include <cstring>

using namespace win32_posix;

namespace {
constexpr WORD kDaclPresent = 0x0004;
constexpr WORD kDaclDefaulted = 0x0008;
} // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (pSecurityDescriptor == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = static_cast<BYTE>(dwRevision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                               PACL pDacl, BOOL bDaclDefaulted) {
    if (pSecurityDescriptor == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (bDaclPresent == FALSE) {
        sd->Control = static_cast<WORD>(sd->Control & ~(kDaclPresent | kDaclDefaulted));
        sd->Dacl = nullptr;
        return TRUE;
    }
    sd->Control = static_cast<WORD>(sd->Control | kDaclPresent);
    sd->Control = bDaclDefaulted != FALSE ? static_cast<WORD>(sd->Control | kDaclDefaulted)
                                          : static_cast<WORD>(sd->Control & ~kDaclDefaulted);
    sd->Dacl = pDacl;
    return TRUE;
}

namespace win32_posix {

bool OpenToEveryone(const SECURITY_ATTRIBUTES* attributes) {
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return false;
    }
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    return (sd->Control & kDaclPresent) != 0 && sd->Dacl == nullptr;
}

} // namespace win32_posix
