// The files behind a pipe name, and how processes share them:
//   <key>.lock           owner marker, readable by its owner only: every live instance holds
//                        a shared flock on it, so "busy" (a live owner, nothing free) differs
//                        from "not found"; it records the name's settings and readable name,
//                        and its owner is the name's account;
//   <key>.<n>.msg|.byte  the Unix socket of instance n, for the instance's life
//                        (<key>.<n>.<tag>.msg when someone else's file sits there); it is
//                        bound, given its mode and set listening under a draft name
//                        (<path>.new.<pid>.<random>) and only then linked into place. While the
//                        instance holds a client it does not listen: a connection of its own
//                        fills the socket's one-connection queue.
// Instance slot n is a lock on one byte of the marker, which counts instances across the
// owner's processes. Locks die with their process, so whatever a dead process left is
// recognised and removed. Only the files of the name's account are ever used as its
// instances, and a client checks the kernel's word on who listens before it writes.
#pragma once

#include "platform/win32/posix/fd.h"

#include <string>
#include <sys/socket.h>

namespace win32_posix {

struct PipeSettings {
    DWORD maxInstances = 1;
    DWORD defaultTimeOut = 50; // ms, for WaitNamedPipeW's NMPWAIT_USE_DEFAULT_WAIT
    bool messageType = true;
};

// Joins the owners of `key` (shared lock on its marker). A first owner removes what dead
// owners left and records `settings`; later owners get the recorded settings back.
// `firstInstance`: ERROR_ACCESS_DENIED when a live instance exists already.
DWORD JoinOwners(const std::string& dir, const std::string& key, const std::string& readable,
                 bool firstInstance, PipeSettings& settings, UniqueFd& marker);

// Takes a free slot below `maxInstances` through the joined `marker`; ERROR_PIPE_BUSY when
// all are taken.
DWORD TakeSlot(const UniqueFd& marker, DWORD maxInstances, UniqueFd& slotFd, unsigned& slot);

// Creates instance `slot`'s listening socket, open to every user or to ours alone; `path`
// receives where it listens.
DWORD ListenOnSlot(const std::string& dir, const std::string& key, unsigned slot, bool messageType,
                   bool everyone, UniqueFd& listener, std::string& path);

// Makes a listening instance busy without letting go of its socket: a connection of our own
// (`plug`) fills its one-connection queue, so every client finds it busy at once. Listening
// again is taking that connection back out: no file is made or removed on the way.
// ERROR_PIPE_BUSY: a client got into the queue first; it holds the instance instead, and
// `plug` keeps its unconnected socket for the next try. `plug` may come with such a socket.
DWORD PlugInstance(const std::string& path, UniqueFd& plug);

// Tells clients that wait on the endpoint directory that an instance of `key` listens again
// (a close after writing on its marker, which only the owner can open for writing).
void SignalListening(const std::string& dir, const std::string& key);

// Gives up an instance's slot and, when it was the last live owner, every file of the name.
// `soleInstance`: the name allows one instance, so no other slot can exist.
void LeaveOwners(const std::string& dir, const std::string& key, UniqueFd slotFd, UniqueFd marker,
                 bool soleInstance);

// Removes, once per process, what dead processes of our account left in `dir`.
void SweepLeftovers(const std::string& dir);

// Connects through the instance file this process reached last time it opened the name,
// when it still listens for the same account: no path is looked up on the way.
bool ConnectToKeptInstance(const std::string& dir, const std::string& key, UniqueFd& socket,
                           ucred& peer, bool& messageType);

// Connects to a free instance of the name's own account. ERROR_FILE_NOT_FOUND when no live owner
// has the name (its leftovers are then removed), ERROR_PIPE_BUSY when every instance is taken,
// ERROR_ACCESS_DENIED when the free ones are closed to us. `peer`: the kernel's record of the
// listener. The instance reached is kept for this process's next open of the name
// (ConnectToKeptInstance).
DWORD ConnectToFreeInstance(const std::string& dir, const std::string& key, UniqueFd& socket,
                            ucred& peer, bool& messageType);

// For WaitNamedPipeW: ERROR_SUCCESS when some instance listens, ERROR_PIPE_BUSY when a live
// owner has none listening, ERROR_FILE_NOT_FOUND when there is no live owner. `settings`,
// when given, receives the recorded settings when there is a marker.
// `settling` tells of a socket file of the name that does not listen: an instance is letting
// go of it, or the dead left it.
DWORD ProbeInstances(const std::string& dir, const std::string& key, PipeSettings* settings,
                     bool* settling = nullptr);

// The account of the live processes that own the name. ERROR_FILE_NOT_FOUND when none is
// alive (what a dead owner left is then removed).
DWORD LiveOwner(const std::string& dir, const std::string& key, uid_t& owner);

} // namespace win32_posix
