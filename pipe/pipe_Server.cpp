#include "pipe/pipe_Server.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "debug/dbg_Trace.h"
#include "pipe/pipe_path.h"
#include "pipe/utf16le.h"

namespace {

constexpr const char16_t* kSource = u".\\pipe_Server";

int AsInt(DWORD value) {
    return static_cast<int>(value);
}

std::u16string LocalEventName() {
    std::u16string name = u"PIPE_OBJ_LOCAL_EVENT_";
    for (const char c : std::to_string(GetCurrentThreadId())) {
        name.push_back(static_cast<char16_t>(c));
    }
    return name;
}

bool IsEndOfReply(DWORD dwError) {
    return dwError == ERROR_BROKEN_PIPE || dwError == ERROR_PIPE_NOT_CONNECTED ||
           dwError == ERROR_NO_DATA;
}

} // namespace

CPipeServer::CPipeServer()
    : m_dwCount(0), m_phWait(nullptr), m_szPipePath{}, m_Inst{}, m_hUserObject(nullptr),
      m_bOwnUserObject(FALSE), m_dwTimeout(0),
      m_buf(static_cast<BYTE*>(std::malloc(PIPE_SERVER_BUFFER_BYTES))) {
    for (PipeInstance& inst : m_Inst) {
        inst.hPipe = INVALID_HANDLE_VALUE;
    }
}

CPipeServer::~CPipeServer() {
    if (m_phWait != nullptr) {
        for (DWORD i = 0; i < m_dwCount && m_phWait[i] != nullptr; ++i) {
            CloseHandle(m_phWait[i]);
        }
        delete[] m_phWait;
        m_phWait = nullptr;
    }
    for (DWORD i = 0; i < m_dwCount && m_Inst[i].hPipe != INVALID_HANDLE_VALUE; ++i) {
        CloseHandle(m_Inst[i].hPipe);
        m_Inst[i].hPipe = INVALID_HANDLE_VALUE;
    }
    if (m_bOwnUserObject && m_hUserObject != nullptr) {
        CloseHandle(m_hUserObject);
    }
    std::free(m_buf);
}

bool CPipeServer::Initial(const char16_t* pszPipeName, HANDLE hUserObject) {
    if (hUserObject == nullptr) {
        const HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, LocalEventName().c_str());
        if (hEvent != nullptr) {
            hUserObject = hEvent;
            m_bOwnUserObject = TRUE;
        } else {
            dbg_Trace(5, kSource, 176,
                      u"[CPipeServer::Initial] CreateEvent PIPE_OBJ_LOCAL_EVENT Failed! err=%d",
                      AsInt(GetLastError()));
        }
    }
    m_hUserObject = hUserObject; // kept even if the count is refused, so it is released
    return Initial(1, pszPipeName, hUserObject);
}

bool CPipeServer::Initial(DWORD dwCount, const char16_t* pszPipeName, HANDLE hUserObject) {
    if (dwCount > PIPE_SERVER_MAX_INSTANCES) {
        dwCount = PIPE_SERVER_MAX_INSTANCES;
    }
    // Beyond this every wait would fail; refuse up front rather than serve nothing.
    if (dwCount > PIPE_SERVER_MAX_WAITABLE_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    m_dwCount = dwCount;
    m_phWait = new HANDLE[m_dwCount + 1]();
    FormatPipePath(m_szPipePath, std::size(m_szPipePath), pszPipeName);
    m_hUserObject = hUserObject;

    for (DWORD i = 0; i < m_dwCount; ++i) {
        if (!CreateInstance(i)) {
            return false;
        }
    }
    m_phWait[m_dwCount] = m_hUserObject;
    return true;
}

bool CPipeServer::CreateInstance(DWORD i) {
    PipeInstance& inst = m_Inst[i];
    m_phWait[i] = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (m_phWait[i] == nullptr) {
        dbg_Trace(5, kSource, 70, u"[CPipeServer::Initial] CreateEvent failed! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    inst.overlapped = OVERLAPPED{};
    inst.overlapped.hEvent = m_phWait[i];
    inst.bClientChecked = FALSE;

    SECURITY_DESCRIPTOR sd{};
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
        dbg_Trace(5, kSource, 88,
                  u"[CPipeServer::Initial] InitializeSecurityDescriptor failed! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    // A null DACL: the answering service may run under another account.
    if (!SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
        dbg_Trace(5, kSource, 95,
                  u"[CPipeServer::Initial] SetSecurityDescriptorDacl failed! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &sd, FALSE};

    // The first instance must create the name, so no other process can hold the reply pipe.
    DWORD dwOpenMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED;
    if (i == 0) {
        dwOpenMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    }
    for (int retries = 0;; ++retries) {
        inst.hPipe = CreateNamedPipeW(m_szPipePath, dwOpenMode,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                      m_dwCount, 1024, 1024, 1000, &sa);
        if (inst.hPipe != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_PIPE_BUSY) {
            dbg_Trace(5, kSource, 127, u"[CPipeServer::Initial] CreateNamedPipe failed! err=%d",
                      AsInt(err));
            return false;
        }
        if (retries == 5) {
            dbg_Trace(5, kSource, 133, u"[CPipeServer::Initial] Retry %d times. Still Failed!", 5);
            return false;
        }
        Sleep(100);
    }

    if (!ConnectToNewClient(inst.hPipe, &inst.overlapped, &inst.bPendingIO)) {
        dbg_Trace(5, kSource, 146, u"[CPipeServer::Initial] ConnectToNewClient failed! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    inst.dwState = inst.bPendingIO ? STATE_CONNECTING : STATE_READING;
    return true;
}

bool CPipeServer::ConnectToNewClient(HANDLE hPipe, LPOVERLAPPED lpOverlapped, BOOL* pbPending) {
    *pbPending = FALSE;
    if (ConnectNamedPipe(hPipe, lpOverlapped)) {
        // Completed at once: collected through the overlapped result like a pending connect.
        *pbPending = TRUE;
        return true;
    }
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        *pbPending = TRUE;
        return true;
    case ERROR_PIPE_CONNECTED:
    case ERROR_NO_DATA:
        // A client got there first: let the next wait find the instance ready.
        return SetEvent(lpOverlapped->hEvent) != FALSE;
    default:
        return false;
    }
}

bool CPipeServer::ReconnectInstance(DWORD i) {
    PipeInstance& inst = m_Inst[i];
    inst.bClientChecked = FALSE; // the next client is checked anew
    inst.cbReceived = 0;
    if (!DisconnectNamedPipe(inst.hPipe)) {
        return false;
    }
    if (!ConnectToNewClient(inst.hPipe, &inst.overlapped, &inst.bPendingIO)) {
        return false;
    }
    inst.dwState = inst.bPendingIO ? STATE_CONNECTING : STATE_READING;
    return true;
}

bool CPipeServer::WaitAndRead(BYTE* pBuf, DWORD* pcb) {
    DWORD dwInstance = 0;
    switch (WaitAndReadAny(pBuf, pcb, &dwInstance)) {
    case PipeReadResult::Data:
    case PipeReadResult::UserObject:
    case PipeReadResult::Refused:
        return true;
    case PipeReadResult::Ended:
    case PipeReadResult::Failed:
        break;
    }
    return false;
}

// Arms the user object anew before each wait, so each wait gets the full time-out; during a
// fetch with an overall limit, never past the end of that limit.
void CPipeServer::ArmTimer() {
    LONGLONG ms = m_dwTimeout > 0 ? static_cast<LONGLONG>(m_dwTimeout) * 1000 : -1;
    if (m_bFetching && m_dwFetchTimeoutMs > 0) {
        const DWORD dwElapsed = GetTickCount() - m_dwFetchStartTick;
        const LONGLONG left = dwElapsed < m_dwFetchTimeoutMs
                                  ? static_cast<LONGLONG>(m_dwFetchTimeoutMs - dwElapsed)
                                  : 0;
        ms = ms < 0 ? left : std::min(ms, left);
    }
    if (ms < 0) {
        return;
    }
    // Relative due time in 100-ns units; at least one unit, since 0 means an absolute time.
    const LARGE_INTEGER due{.QuadPart = std::min(ms * -10000LL, -1LL)};
    if (!SetWaitableTimer(m_hUserObject, &due, 0, nullptr, nullptr, FALSE)) {
        dbg_Trace(5, kSource, 234, u"SetWaitableTimer failed (%d)\n", AsInt(GetLastError()));
    }
}

PipeReadResult CPipeServer::WaitAndReadAny(BYTE* pBuf, DWORD* pcb, DWORD* pdwInstance) {
    const DWORD dwRoom = *pcb;
    *pcb = 0;

    dbg_Trace(5, kSource, 226, u"m_dwTimeout = (%d)\n", AsInt(m_dwTimeout));
    ArmTimer();
    if (m_phWait == nullptr) {
        return PipeReadResult::Failed;
    }

    const DWORD dwWait = WaitForMultipleObjects(m_dwCount + 1, m_phWait, FALSE, INFINITE);
    dbg_Trace(5, kSource, 247, u"dwWait = (%d)\n", AsInt(dwWait));
    if (dwWait == WAIT_FAILED || dwWait > m_dwCount) {
        return PipeReadResult::Failed;
    }
    if (dwWait == m_dwCount) {
        return PipeReadResult::UserObject;
    }

    const DWORD i = dwWait;
    *pdwInstance = i;
    PipeInstance& inst = m_Inst[i];
    // Only a connect is ever left pending between calls: FinishRead collects every read.
    if (inst.bPendingIO) {
        DWORD n = 0;
        if (inst.dwState != STATE_CONNECTING ||
            !GetOverlappedResult(inst.hPipe, &inst.overlapped, &n, FALSE)) {
            return PipeReadResult::Failed;
        }
        inst.dwState = STATE_READING;
    }
    if (inst.dwState != STATE_READING) {
        return PipeReadResult::Failed;
    }
    if (!ClientMayWrite(i)) {
        // Someone raced the service to the reply pipe: drop them and listen again, so the
        // real answer still gets in.
        dbg_Trace(5, kSource, 262, u"[CPipeServer::WaitAndRead] a client of another account "
                                   u"was turned away");
        ReconnectInstance(i);
        return PipeReadResult::Refused;
    }

    DWORD n = 0;
    if (ReadFile(inst.hPipe, pBuf, dwRoom, &n, &inst.overlapped)) {
        if (n > 0) {
            *pcb = n;
            inst.cbReceived += n;
            inst.bPendingIO = FALSE;
            return PipeReadResult::Data;
        }
        // An empty message ends the reply.
        NoteEnd(i, true);
        ReconnectInstance(i);
        return PipeReadResult::Ended;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_MORE_DATA || err == ERROR_IO_PENDING) {
        return FinishRead(i, err, pcb);
    }
    NoteEnd(i, false);
    ReconnectInstance(i);
    return IsEndOfReply(err) ? PipeReadResult::Ended : PipeReadResult::Failed;
}

void CPipeServer::NoteEnd(DWORD i, bool bMarked) {
    m_bLastEndMarked = bMarked;
    m_cbLastEnded = m_Inst[i].cbReceived;
}

bool CPipeServer::ClientMayWrite(DWORD i) {
    PipeInstance& inst = m_Inst[i];
    if (!m_clientAccount.known || inst.bClientChecked) {
        return true;
    }
    PipeAccount client;
    if (!pipe_PeerAccount(inst.hPipe, false, client) ||
        !pipe_SameAccount(client, m_clientAccount)) {
        return false;
    }
    inst.bClientChecked = TRUE;
    return true;
}

// Collects a read that did not complete at once. A pending read gives way to the user
// object, so a client that connects and then stalls cannot hold the caller past its time-out.
// A read that was pending ends the reply just as one that completed at once would: on an
// empty message or a client that has gone.
PipeReadResult CPipeServer::FinishRead(DWORD i, DWORD dwReadError, DWORD* pcb) {
    PipeInstance& inst = m_Inst[i];
    PipeReadResult result = PipeReadResult::Data;
    if (dwReadError == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {inst.overlapped.hEvent, m_hUserObject};
        const DWORD dwWait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (dwWait != WAIT_OBJECT_0) {
            CancelIoEx(inst.hPipe, &inst.overlapped);
            result =
                dwWait == WAIT_OBJECT_0 + 1 ? PipeReadResult::UserObject : PipeReadResult::Failed;
        }
    }
    DWORD n = 0;
    const BOOL bRead = GetOverlappedResult(inst.hPipe, &inst.overlapped, &n, TRUE);
    const DWORD err = bRead ? ERROR_SUCCESS : GetLastError();
    *pcb = n;
    inst.bPendingIO = FALSE;
    if (n > 0) {
        inst.cbReceived += n;
        return PipeReadResult::Data; // bytes that arrived before a cancel are still handed over
    }
    if (result == PipeReadResult::Data && (bRead || IsEndOfReply(err))) {
        NoteEnd(i, bRead != FALSE);
        ReconnectInstance(i);
        return PipeReadResult::Ended;
    }
    return result;
}

bool CPipeServer::FetchCmd(std::u16string& strCmd) {
    strCmd.clear();
    if (m_buf == nullptr) {
        dbg_Trace(5, kSource, 499, u"[CPipeServer::FetchCmd] m_buf == NULL");
        return false;
    }

    // Ends the fetch's own limits on every way out.
    struct Fetching {
        CPipeServer& server;
        explicit Fetching(CPipeServer& s) : server(s) {
            server.m_bFetching = true;
            server.m_dwFetchStartTick = GetTickCount();
        }
        ~Fetching() { server.m_bFetching = false; }
        Fetching(const Fetching&) = delete;
        Fetching& operator=(const Fetching&) = delete;
    } fetching(*this);

    DWORD dwUsed = 0;
    for (;;) {
        DWORD cb = PIPE_SERVER_BUFFER_BYTES - dwUsed;
        DWORD dwInstance = 0;
        const PipeReadResult result = WaitAndReadAny(m_buf + dwUsed, &cb, &dwInstance);
        dwUsed += cb;

        // Also catches an auto-reset user object, which the wait itself has consumed.
        if (result == PipeReadResult::UserObject ||
            WaitForSingleObject(m_hUserObject, 0) == WAIT_OBJECT_0) {
            dbg_Trace(5, kSource, 515,
                      u"[CPipeServer::FetchCmd] User define object is not signaled!");
            return false;
        }
        if (m_cchMaxReply > 0 && strCmd.size() + dwUsed / 2 > m_cchMaxReply) {
            return false; // more than any answer the caller can take
        }
        if (dwUsed == PIPE_SERVER_BUFFER_BYTES) {
            try {
                // A reply past one buffer gets the room of the largest one at once: doubling
                // would copy it and touch its pages again at every step.
                if (strCmd.empty() && m_cchMaxReply > 0) {
                    strCmd.reserve(m_cchMaxReply);
                }
                AppendUtf16Le(strCmd, m_buf, PIPE_SERVER_BUFFER_BYTES / 2);
            } catch (...) {
                dbg_Trace(2, kSource, 527,
                          u"[CPipeServer::FetchCmd] wstring::append() for strCmd throw exception!");
                return false;
            }
            dwUsed = 0;
        }
        if (result == PipeReadResult::Failed) {
            return false; // a failed wait or connect is no reply at all
        }
        if (result == PipeReadResult::Ended) {
            if (m_bLastEndMarked || m_cbLastEnded > 0) {
                break;
            }
            // Closed without a word: not an answer. A service ends even an empty one with an
            // empty message, so whoever had the service connect here only to hang up cannot
            // pass for it; the instance listens again for the real answer.
            dbg_Trace(5, kSource, 546,
                      u"[CPipeServer::FetchCmd] a client closed without a word; still waiting");
        }
    }

    try {
        AppendUtf16Le(strCmd, m_buf, dwUsed / 2);
    } catch (...) {
        dbg_Trace(2, kSource, 538,
                  u"[CPipeServer::FetchCmd] wstring::append() for strCmd throw exception!");
        return false;
    }
    return true;
}
