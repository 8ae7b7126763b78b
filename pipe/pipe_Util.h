// The sending end of the named-pipe transport, and the request-with-reply operation.
#pragma once

#include "pipe/pipe_Account.h"
#include "platform/win32/win32.h"

class CPipeServer;

// Opens a local service's message pipe for writing, writes one block in 1024-byte messages
// and closes. The owner calls Close on every way out.
class CPipeClient {
public:
    CPipeClient();

    // Opens "\\.\pipe\" + the bare name, waiting while every instance is busy. A name too long
    // for the 260-character path is refused with ERROR_INVALID_NAME.
    bool Initial(const char16_t* pszPipeName);

    // True when the server that Initial reached runs under the services' account, which it
    // puts in `account`. A well-known name served by anyone else is no service at all: a
    // stranger may have taken it while the services were down. Otherwise false with
    // ERROR_ACCESS_DENIED.
    bool ServerIsService(PipeAccount& account);

    // Writes *pcb bytes; on success *pcb is the number of bytes sent. When the server hangs up
    // before it has taken a byte (here, in Initial or in ServerIsService), the name is opened
    // again, a few times within the bound; a block goes to whoever holds it then only if it
    // runs under the account that ServerIsService found.
    bool Send(const void* pData, DWORD* pcb);

    void Close();

    // Bounds everything the client does from this call on, together: the wait for a free
    // instance in Initial (then ERROR_SEM_TIMEOUT) and every Send (then ERROR_TIMEOUT). 0, the
    // default, waits up to 20 s for each free instance and as long as the receiver takes to
    // read. Set before Initial.
    void SetTimeout(DWORD dwMilliseconds) {
        m_dwTimeout = dwMilliseconds;
        m_dwStartTick = GetTickCount();
    }

    HANDLE m_hPipe;
    char16_t m_szPipePath[260];

private:
    bool Open();
    // True, the pipe closed, when the server hung up before taking a byte and the client may
    // open the name again; otherwise false with the last error as it was.
    bool MayOpenAgain();
    // Whoever holds the name now runs under the account ServerIsService found, if it looked.
    bool StillTheJudgedServer();
    bool WriteChunk(const BYTE* pChunk, DWORD cbChunk, DWORD* pcbWritten);
    DWORD TimeLeft() const;

    DWORD m_dwTimeout = 0;
    DWORD m_dwStartTick = 0;
    HANDLE m_hWriteEvent = nullptr; // for bounded writes only
    PipeAccount m_server{};         // as ServerIsService found it
    int m_nReopens = 0;
};

// Closes a client on every way out of its owner's scope, exceptions included.
class CPipeClientCloser {
public:
    explicit CPipeClientCloser(CPipeClient& client) : m_client(client) {}
    ~CPipeClientCloser() { m_client.Close(); }
    CPipeClientCloser(const CPipeClientCloser&) = delete;
    CPipeClientCloser& operator=(const CPipeClientCloser&) = delete;

private:
    CPipeClient& m_client;
};

// Arms the reply pipe pszReplyPipe through pServer, then sends cbData bytes of pData to the
// service pipe pszTargetPipe. The caller fetches the reply with pServer->FetchCmd.
// dwTimeoutMs, when not 0, bounds the open and the send together.
bool PipeSendAndRecvW(const void* pData, DWORD cbData, const char16_t* pszReplyPipe,
                      const char16_t* pszTargetPipe, CPipeServer* pServer, HANDLE hUserObject,
                      DWORD dwTimeoutMs = 0);
