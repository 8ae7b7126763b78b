// Who is at the other end of a pipe. A local account cannot be told apart by the pipe's name
// or by anything written in the endpoint directory, only by what the system says about the
// peer process: so the NT-domain query and the traces talk only to the services' account,
// and a reply pipe takes its answer only from the account its command went to.
#pragma once

#include "platform/win32/win32.h"

// An account (its SID), kept by value.
struct PipeAccount {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    bool known = false;
};

// The account of the process at the server end (bServerEnd) or at the client end of hPipe.
// False when the system cannot tell; the last error says why.
bool pipe_PeerAccount(HANDLE hPipe, bool bServerEnd, PipeAccount& account);

// The environment variable in which an administrator names the services' account as a SID
// ("S-1-5-21-...", "S-1-22-1-<uid>"): the trust anchor where the pipe namespace's owner does
// not say it (Windows, where every account's pipes share one namespace).
inline constexpr const char* PIPE_SERVICE_SID_VARIABLE = "KESTRANE_SERVICE_SID";

// True for the account that the product's services run under: the one named in
// PIPE_SERVICE_SID_VARIABLE when it is set, else the owner of the pipe namespace; and for
// LocalSystem.
bool pipe_IsServiceAccount(const PipeAccount& account);

bool pipe_SameAccount(const PipeAccount& a, const PipeAccount& b);
