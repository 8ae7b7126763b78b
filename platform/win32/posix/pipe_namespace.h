// Where pipe names live: "\\.\pipe\NAME" maps to files in one directory shared by every
// process and user of the machine, named by a hash of the case-folded name.
#pragma once

#include "platform/win32/win32.h"

#include <string>
#include <sys/types.h>

namespace win32_posix {

struct PipeName {
    std::u16string folded; // the name after the prefix, A-Z folded to a-z
    std::string key;       // hex digest of the folded name: the stem of every endpoint file
    std::string readable;  // the folded name in UTF-8, kept in the owner marker for people
};

// Parses a pipe path. ERROR_SUCCESS, ERROR_PATH_NOT_FOUND when it is not a local pipe
// path, ERROR_INVALID_NAME for an empty or overlong name.
DWORD ParsePipePath(LPCWSTR path, PipeName& name);

// The endpoint directory: $KESTRANE_PIPE_DIR, else /tmp/kestrane-pipes. With `create` a
// missing directory is made sticky and world-writable. It is used only when it is safe: a
// real directory (no symlink) that belongs to root, to us, or to the account that root
// prepared it for (its parent is root's and writable by nobody else), that nobody else can
// empty (not writable by others, or sticky), under ancestors equally safe. Otherwise
// ERROR_ACCESS_DENIED, with the reason on standard error; a missing one without `create`
// ERROR_FILE_NOT_FOUND.
DWORD PipeDirectory(bool create, std::string& dir);
// Where the endpoints are to be, unchecked.
std::string PipeDirectoryPath();

// The endpoint directory and its owner: the account the services run under.
DWORD PipeDirectoryOwner(std::string& dir, uid_t& owner);

// Endpoint files of a name inside the directory.
std::string MarkerPath(const std::string& dir, const std::string& key);
// The usual place of instance `slot`'s socket, or with a tag another one, for when someone
// else's file sits at the usual place.
std::string SocketPath(const std::string& dir, const std::string& key, unsigned slot,
                       bool messageType, const std::string& tag = {});
// Parses a directory entry "<key>.<slot>[.<tag>].msg" / "<key>.<slot>[.<tag>].byte".
bool ParseSocketEntry(const std::string& entry, const std::string& key, unsigned& slot,
                      bool& messageType);

// 16 hex digits nobody can foresee: the part of a private file name that others may not make
// first.
std::string RandomHex();

} // namespace win32_posix
