// A request to stop (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or the process's stop
// event), turned into something a peer's single wait can notice; SIGHUP, a request to reopen
// output files (log rotation), which Windows has no counterpart for.
#pragma once

#include "platform/win32/win32.h"

namespace peers {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (call it before starting any other
// thread). When SIGINT or SIGTERM arrives, a watcher thread marks the stop and fires `timer`
// at once, so a wait that includes the timer wakes; SIGHUP marks a reopen request. Without a
// thread to be had, signal handlers mark both and the caller must look often.
void StopOnSignals(HANDLE timer);

bool StopRequested();

// True once after each SIGHUP; never on Windows.
bool TakeReopenRequest();

} // namespace peers
