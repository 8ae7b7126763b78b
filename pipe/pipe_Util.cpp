#include "pipe/pipe_Util.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "debug/dbg_Trace.h"
#include "pipe/pipe_Server.h"
#include "pipe/pipe_path.h"

namespace {

constexpr const char16_t* kSource = u".\\pipe_Util";
constexpr DWORD kChunkBytes = 1024;
constexpr DWORD kBusyWaitMs = 20000;
// A layer that keeps reporting exhausted resources is not waited on for ever.
constexpr int kMaxResourceRetries = 1000;
// A busy service drops a client that stays silent, and a client the machine left unscheduled
// between its open and its first write looks just like one: it may open the name again, a few
// times, when the server hung up before taking a byte.
constexpr int kMaxReopens = 3;

int AsInt(DWORD value) {
    return static_cast<int>(value);
}

// A thread's spare write event, handed from one bounded client to the next: a process that
// traces opens a client per record, and making and closing an event each time is two more
// system calls a record. An overlapped write resets its event when it starts.
class SpareEvent {
public:
    SpareEvent() = default;
    SpareEvent(const SpareEvent&) = delete;
    SpareEvent& operator=(const SpareEvent&) = delete;
    ~SpareEvent() {
        if (m_h != nullptr) {
            CloseHandle(m_h);
        }
    }
    HANDLE Take() {
        HANDLE h = m_h != nullptr ? m_h : CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_h = nullptr;
        return h;
    }
    void Give(HANDLE h) {
        if (m_h == nullptr) {
            m_h = h;
        } else {
            CloseHandle(h);
        }
    }

private:
    HANDLE m_h = nullptr;
};

thread_local SpareEvent t_spareEvent;

} // namespace

CPipeClient::CPipeClient() : m_hPipe(nullptr), m_szPipePath{} {}

bool CPipeClient::Initial(const char16_t* pszPipeName) {
    if (FormatPipePath(m_szPipePath, std::size(m_szPipePath), pszPipeName) >=
        std::size(m_szPipePath)) {
        m_hPipe = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_INVALID_NAME); // refused rather than cut to another pipe's name
        return false;
    }
    if (m_dwTimeout > 0 && m_hWriteEvent == nullptr) {
        // Made before the open: a client short of descriptors must fail before it connects,
        // or the receiver would take the empty connection for a whole, empty answer.
        m_hWriteEvent = t_spareEvent.Take();
        if (m_hWriteEvent == nullptr) {
            m_hPipe = INVALID_HANDLE_VALUE;
            return false;
        }
    }
    return Open();
}

bool CPipeClient::Open() {
    const DWORD dwFlags = m_dwTimeout > 0 ? FILE_FLAG_OVERLAPPED : 0;
    for (;;) {
        m_hPipe =
            CreateFileW(m_szPipePath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, dwFlags, nullptr);
        if (m_hPipe != INVALID_HANDLE_VALUE) {
            DWORD dwMode = PIPE_READMODE_MESSAGE;
            if (SetNamedPipeHandleState(m_hPipe, &dwMode, nullptr, nullptr)) {
                return true;
            }
            if (!MayOpenAgain()) {
                return false;
            }
            continue;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return false;
        }
        DWORD dwWait = kBusyWaitMs;
        if (m_dwTimeout > 0) {
            dwWait = TimeLeft();
            if (dwWait == 0) {
                SetLastError(ERROR_SEM_TIMEOUT);
                return false;
            }
        }
        if (!WaitNamedPipeW(m_szPipePath, dwWait)) {
            return false;
        }
    }
}

bool CPipeClient::ServerIsService(PipeAccount& account) {
    while (!pipe_PeerAccount(m_hPipe, true, account)) {
        if (!MayOpenAgain() || !Open()) {
            return false;
        }
    }
    if (!pipe_IsServiceAccount(account)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    m_server = account;
    return true;
}

bool CPipeClient::MayOpenAgain() {
    const DWORD error = GetLastError();
    const bool bHungUp = error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ||
                         error == ERROR_BROKEN_PIPE;
    if (!bHungUp || m_nReopens == kMaxReopens || (m_dwTimeout > 0 && TimeLeft() == 0)) {
        SetLastError(error);
        return false;
    }
    ++m_nReopens;
    CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
    return true;
}

bool CPipeClient::StillTheJudgedServer() {
    PipeAccount now;
    if (m_server.known &&
        (!pipe_PeerAccount(m_hPipe, true, now) || !pipe_SameAccount(now, m_server))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

DWORD CPipeClient::TimeLeft() const {
    const DWORD dwElapsed = GetTickCount() - m_dwStartTick;
    return dwElapsed < m_dwTimeout ? m_dwTimeout - dwElapsed : 0;
}

bool CPipeClient::WriteChunk(const BYTE* pChunk, DWORD cbChunk, DWORD* pcbWritten) {
    if (m_dwTimeout == 0) {
        return WriteFile(m_hPipe, pChunk, cbChunk, pcbWritten, nullptr) != FALSE;
    }
    OVERLAPPED ov{};
    ov.hEvent = m_hWriteEvent;
    if (WriteFile(m_hPipe, pChunk, cbChunk, pcbWritten, &ov)) {
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (WaitForSingleObject(m_hWriteEvent, TimeLeft()) != WAIT_OBJECT_0) {
        CancelIoEx(m_hPipe, &ov);
        GetOverlappedResult(m_hPipe, &ov, pcbWritten, TRUE);
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return GetOverlappedResult(m_hPipe, &ov, pcbWritten, FALSE) != FALSE;
}

bool CPipeClient::Send(const void* pData, DWORD* pcb) {
    const BYTE* pNext = static_cast<const BYTE*>(pData);
    DWORD dwSent = 0;
    DWORD dwLeft = *pcb;
    int nResourceRetries = 0;
    BYTE staging[kChunkBytes];
    while (dwLeft > 0) {
        const DWORD cbChunk = std::min(dwLeft, kChunkBytes);
        std::memcpy(staging, pNext, cbChunk);
        DWORD cbWritten = 0;
        if (WriteChunk(staging, cbChunk, &cbWritten)) {
            dwSent += cbWritten;
            pNext += cbWritten;
            dwLeft -= cbWritten;
            nResourceRetries = 0;
        } else if (GetLastError() == ERROR_NO_SYSTEM_RESOURCES) {
            if (++nResourceRetries > kMaxResourceRetries) {
                return false;
            }
        } else if (dwSent > 0 || !MayOpenAgain() || !Open() || !StillTheJudgedServer()) {
            return false; // part of the block is with the server: sending it again would double it
        }
    }
    *pcb = dwSent;
    return true;
}

void CPipeClient::Close() {
    if (m_hPipe != nullptr && m_hPipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hPipe);
        m_hPipe = nullptr;
    }
    if (m_hWriteEvent != nullptr) {
        t_spareEvent.Give(m_hWriteEvent);
        m_hWriteEvent = nullptr;
    }
}

bool PipeSendAndRecvW(const void* pData, DWORD cbData, const char16_t* pszReplyPipe,
                      const char16_t* pszTargetPipe, CPipeServer* pServer, HANDLE hUserObject,
                      DWORD dwTimeoutMs) {
    if (!pServer->Initial(pszReplyPipe, hUserObject)) {
        dbg_Trace(5, kSource, 58, u"[PipeSendAndRecvW] Initial pipe server failed!");
        return false;
    }

    const auto client = std::make_unique<CPipeClient>();
    const CPipeClientCloser closer(*client);
    client->SetTimeout(dwTimeoutMs);

    if (!client->Initial(pszTargetPipe)) {
        dbg_Trace(5, kSource, 66, u"[PipeSendAndRecvW] Initial pipe client failed! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    // Only the service may hear the command, and only the account it runs under may answer
    // on the reply pipe: whoever else connects there first is turned away.
    PipeAccount service;
    if (!client->ServerIsService(service)) {
        dbg_Trace(5, kSource, 69,
                  u"[PipeSendAndRecvW] the pipe is not served by the service's account! err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    pServer->m_clientAccount = service;
    DWORD cb = cbData;
    if (!client->Send(pData, &cb)) {
        dbg_Trace(5, kSource, 73, u"[PipeSendAndRecvW] pipe send failed!. err=%d",
                  AsInt(GetLastError()));
        return false;
    }
    return true;
}
