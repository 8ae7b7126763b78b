// Processes, their tokens and SIDs: just enough to tell under which account a process runs.
#include "platform/win32/posix/accounts.h"

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/pipe_endpoint.h"
#include "platform/win32/posix/pipe_namespace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace win32_posix;

namespace {

constexpr BYTE kNtAuthority = 5;
constexpr BYTE kUnixUserAuthority = 22; // S-1-22-1-<uid>: local users
constexpr DWORD kLocalSystemRid = 18;

// A process handle and a token handle both come down to the account they stand for.
template <int Kind>
class AccountObject final : public KernelObject {
public:
    explicit AccountObject(uid_t uid) : m_uid(uid) {}
    uid_t Uid() const { return m_uid; }

private:
    uid_t m_uid;
};
using ProcessObject = AccountObject<0>;
using TokenObject = AccountObject<1>;

std::mutex g_peersMutex;
std::deque<std::pair<pid_t, uid_t>> g_peers; // newest first

bool RememberedPeer(pid_t pid, uid_t& uid) {
    std::lock_guard lock(g_peersMutex);
    const auto it = std::find_if(g_peers.begin(), g_peers.end(),
                                 [pid](const auto& peer) { return peer.first == pid; });
    if (it == g_peers.end()) {
        return false;
    }
    uid = it->second;
    return true;
}

const SID* AsSid(PSID sid) {
    return static_cast<const SID*>(sid);
}

} // namespace

namespace win32_posix {

std::vector<BYTE> SidOfUid(uid_t uid) {
    const bool root = uid == 0;
    const BYTE count = root ? 1 : 2;
    std::vector<BYTE> bytes(offsetof(SID, SubAuthority) + count * sizeof(DWORD));
    SID head{};
    head.Revision = 1;
    head.SubAuthorityCount = count;
    head.IdentifierAuthority.Value[5] = root ? kNtAuthority : kUnixUserAuthority;
    std::memcpy(bytes.data(), &head, offsetof(SID, SubAuthority));
    const DWORD subs[2] = {root ? kLocalSystemRid : 1u, static_cast<DWORD>(uid)};
    std::memcpy(bytes.data() + offsetof(SID, SubAuthority), subs, count * sizeof(DWORD));
    return bytes;
}

void RememberPeer(pid_t pid, uid_t uid) {
    constexpr std::size_t kMostRemembered = 256;
    std::lock_guard lock(g_peersMutex);
    std::erase_if(g_peers, [pid](const auto& peer) { return peer.first == pid; });
    g_peers.emplace_front(pid, uid);
    if (g_peers.size() > kMostRemembered) {
        g_peers.pop_back();
    }
}

} // namespace win32_posix

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    const auto pid = static_cast<pid_t>(dwProcessId);
    uid_t uid = 0;
    if (!RememberedPeer(pid, uid)) {
        // Any other process: the owner of its /proc entry is its effective user.
        struct stat st {};
        const std::string path = "/proc/" + std::to_string(pid);
        if (pid <= 0 || ::stat(path.c_str(), &st) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        uid = st.st_uid;
    }
    HANDLE h = InsertHandle(std::make_shared<ProcessObject>(uid));
    if (h == nullptr) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    }
    return h;
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle) {
    const auto process = LookupHandleAs<ProcessObject>(ProcessHandle);
    if (!process || TokenHandle == nullptr) {
        return Fail(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    }
    *TokenHandle = InsertHandle(std::make_shared<TokenObject>(process->Uid()));
    return *TokenHandle != nullptr ? TRUE : Fail(ERROR_NO_SYSTEM_RESOURCES);
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         PDWORD ReturnLength) {
    const auto token = LookupHandleAs<TokenObject>(TokenHandle);
    if (!token) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (TokenInformationClass != TokenUser || ReturnLength == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::vector<BYTE> sid = SidOfUid(token->Uid());
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    *ReturnLength = needed;
    if (TokenInformation == nullptr || TokenInformationLength < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* user = static_cast<TOKEN_USER*>(TokenInformation);
    BYTE* sidAt = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
    std::memcpy(sidAt, sid.data(), sid.size());
    user->User.Sid = sidAt;
    user->User.Attributes = 0;
    return TRUE;
}

BOOL IsValidSid(PSID pSid) {
    return pSid != nullptr && AsSid(pSid)->Revision == 1 && AsSid(pSid)->SubAuthorityCount <= 15
               ? TRUE
               : FALSE;
}

DWORD GetLengthSid(PSID pSid) {
    if (!IsValidSid(pSid)) {
        return 0;
    }
    return static_cast<DWORD>(offsetof(SID, SubAuthority) +
                              AsSid(pSid)->SubAuthorityCount * sizeof(DWORD));
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD length = GetLengthSid(pSid1);
    SetLastError(ERROR_SUCCESS);
    return length == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, length) == 0 ? TRUE : FALSE;
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    if (!IsValidSid(pSourceSid) || pDestinationSid == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD length = GetLengthSid(pSourceSid);
    if (nDestinationSidLength < length) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pDestinationSid, pSourceSid, length);
    return TRUE;
}

BOOL IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType) {
    if (WellKnownSidType != WinLocalSystemSid || !IsValidSid(pSid)) {
        return FALSE;
    }
    const std::vector<BYTE> system = SidOfUid(0);
    return GetLengthSid(pSid) == system.size() &&
                   std::memcmp(pSid, system.data(), system.size()) == 0
               ? TRUE
               : FALSE;
}

DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                            SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                            PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    if (pObjectName == nullptr || ppSecurityDescriptor == nullptr ||
        (ObjectType != SE_FILE_OBJECT && ObjectType != SE_KERNEL_OBJECT)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (SecurityInfo != OWNER_SECURITY_INFORMATION || ppsidOwner == nullptr) {
        return ERROR_NOT_SUPPORTED; // only the owner is kept here
    }
    std::string dir;
    uid_t owner = 0;
    if (const DWORD error = PipeDirectoryOwner(dir, owner); error != ERROR_SUCCESS) {
        return error;
    }
    static constexpr std::u16string_view kRoot = u"\\\\.\\pipe\\";
    const std::u16string_view object(pObjectName);
    const bool root = std::equal(object.begin(), object.end(), kRoot.begin(), kRoot.end(),
                                 [](char16_t a, char16_t b) {
                                     return (a >= u'A' && a <= u'Z' ? a + (u'a' - u'A') : a) == b;
                                 });
    if (!root) {
        // A pipe: the account of the live processes behind its owner marker. A marker
        // that only the dead hold names no pipe.
        PipeName name;
        if (const DWORD error = ParsePipePath(pObjectName, name); error != ERROR_SUCCESS) {
            return error;
        }
        if (const DWORD error = LiveOwner(dir, name.key, owner); error != ERROR_SUCCESS) {
            return error;
        }
    }
    const std::vector<BYTE> sid = SidOfUid(owner);
    // One block, freed by LocalFree: the descriptor, then the owner's SID.
    void* block = std::calloc(1, sizeof(SECURITY_DESCRIPTOR) + sid.size());
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(block);
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    sd->Owner = static_cast<BYTE*>(block) + sizeof(SECURITY_DESCRIPTOR);
    std::memcpy(sd->Owner, sid.data(), sid.size());
    *ppsidOwner = sd->Owner;
    if (ppsidGroup != nullptr) {
        *ppsidGroup = nullptr;
    }
    if (ppDacl != nullptr) {
        *ppDacl = nullptr;
    }
    if (ppSacl != nullptr) {
        *ppSacl = nullptr;
    }
    *ppSecurityDescriptor = block;
    return ERROR_SUCCESS;
}

BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (StringSid == nullptr || Sid == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Decimal fields only; the authority fits 48 bits, each subauthority 32.
    std::vector<unsigned long long> fields;
    const char16_t* at = StringSid;
    if (at[0] != u'S' || at[1] != u'-') {
        return Fail(ERROR_INVALID_SID);
    }
    at += 2;
    for (;;) {
        unsigned long long value = 0;
        const char16_t* start = at;
        for (; *at >= u'0' && *at <= u'9'; ++at) {
            value = value * 10 + static_cast<unsigned>(*at - u'0');
            if (value > 0xFFFFFFFFFFFFull) {
                return Fail(ERROR_INVALID_SID);
            }
        }
        if (at == start) {
            return Fail(ERROR_INVALID_SID);
        }
        fields.push_back(value);
        if (*at == u'\0') {
            break;
        }
        if (*at++ != u'-') {
            return Fail(ERROR_INVALID_SID);
        }
    }
    // Revision 1, an authority, then 1 to 15 subauthorities.
    if (fields.size() < 3 || fields.size() > 17 || fields[0] != 1 ||
        std::any_of(fields.begin() + 2, fields.end(),
                    [](unsigned long long v) { return v > 0xFFFFFFFFull; })) {
        return Fail(ERROR_INVALID_SID);
    }
    const auto count = static_cast<BYTE>(fields.size() - 2);
    const std::size_t size = offsetof(SID, SubAuthority) + count * sizeof(DWORD);
    auto* sid = static_cast<BYTE*>(std::calloc(1, size));
    if (sid == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    SID head{};
    head.Revision = 1;
    head.SubAuthorityCount = count;
    for (int i = 0; i < 6; ++i) {
        head.IdentifierAuthority.Value[5 - i] = static_cast<BYTE>(fields[1] >> (8 * i));
    }
    std::memcpy(sid, &head, offsetof(SID, SubAuthority));
    for (BYTE i = 0; i < count; ++i) {
        const auto sub = static_cast<DWORD>(fields[2 + i]);
        std::memcpy(sid + offsetof(SID, SubAuthority) + i * sizeof(DWORD), &sub, sizeof sub);
    }
    *Sid = sid;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
