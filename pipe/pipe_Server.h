// The receiving end of a request that expects an answer: an inbound message pipe of the
// caller's own name, served by one thread with overlapped I/O, whose reply is collected as
// one wide string.
#pragma once

#include <cstddef>
#include <string>

#include "pipe/pipe_Account.h"
#include "platform/win32/win32.h"

inline constexpr DWORD STATE_CONNECTING = 0;
inline constexpr DWORD STATE_READING = 1;

inline constexpr DWORD PIPE_SERVER_MAX_INSTANCES = 255;
// One wait covers every instance and the user object, and a wait takes at most 64 handles.
inline constexpr DWORD PIPE_SERVER_MAX_WAITABLE_INSTANCES = MAXIMUM_WAIT_OBJECTS - 1;
inline constexpr DWORD PIPE_SERVER_BUFFER_BYTES = 512000;

struct PipeInstance {
    OVERLAPPED overlapped;
    HANDLE hPipe;
    DWORD dwState;
    BOOL bPendingIO;
    BOOL bClientChecked; // the connected client's account was checked against m_clientAccount
    DWORD cbReceived;    // bytes its current client has written
};

// What one wait-and-read found, for callers that serve several clients at once.
enum class PipeReadResult {
    Data,       // bytes arrived from an instance
    Ended,      // the instance's client closed or wrote an empty message; it listens again
    UserObject, // the user object is signalled (cancel or time-out)
    Refused,    // a client that may not write here was dropped; the instance listens again
    Failed,     // the wait, the connect or the read failed
};

class CPipeServer {
public:
    CPipeServer();
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // One instance; a null user object makes the server create its own local event.
    bool Initial(const char16_t* pszPipeName, HANDLE hUserObject);
    // dwCount instances (at most 63, so that one wait covers them all and the user object).
    bool Initial(DWORD dwCount, const char16_t* pszPipeName, HANDLE hUserObject);

    // Collects one reply: everything written on one connection until the client closes its
    // end or writes an empty message. False when the fetch failed, timed out or was cancelled.
    bool FetchCmd(std::u16string& strCmd);

    bool ConnectToNewClient(HANDLE hPipe, LPOVERLAPPED lpOverlapped, BOOL* pbPending);
    bool ReconnectInstance(DWORD i);
    bool WaitAndRead(BYTE* pBuf, DWORD* pcb);

    // One wait for any instance or the user object and one read from the ready instance.
    // *pcb: on entry the room at pBuf, on return the bytes placed there; *pdwInstance: the
    // instance that was served (for Data and Ended).
    PipeReadResult WaitAndReadAny(BYTE* pBuf, DWORD* pcb, DWORD* pdwInstance);

    DWORD m_dwCount;
    HANDLE* m_phWait;
    char16_t m_szPipePath[256];
    PipeInstance m_Inst[PIPE_SERVER_MAX_INSTANCES];
    HANDLE m_hUserObject;
    BOOL m_bOwnUserObject;
    DWORD m_dwTimeout; // seconds; each wait arms the user object (a waitable timer) with it
    BYTE* m_buf;

    // Limits of one FetchCmd, for callers that cannot trust the peer; 0 means none. A peer
    // that trickles its reply gets past every per-wait time-out, and one that never stops
    // would fill the memory: past either limit the fetch fails.
    DWORD m_dwFetchTimeoutMs = 0; // the whole fetch, armed through the user object like m_dwTimeout
    std::size_t m_cchMaxReply = 0; // characters of reply
    // The account whose clients may write here; unknown: any. A reply pipe is open to every
    // account (its service may run under any), so the sender of the command names the one
    // that may answer, and every other client is turned away before a byte of it is read.
    PipeAccount m_clientAccount;

private:
    bool CreateInstance(DWORD i);
    void ArmTimer();
    PipeReadResult FinishRead(DWORD i, DWORD dwReadError, DWORD* pcb);
    bool ClientMayWrite(DWORD i);

    // How the last connection to end did: with the empty message that marks an answer's end,
    // and after how many bytes.
    void NoteEnd(DWORD i, bool bMarked);
    bool m_bLastEndMarked = false;
    DWORD m_cbLastEnded = 0;
    bool m_bFetching = false;
    DWORD m_dwFetchStartTick = 0;
};
