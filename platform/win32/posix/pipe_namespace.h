// Where pipe names live: "\\.\pipe\NAME" maps to files in one directory shared by every
// process and user of the machine, named by a hash of the case-folded name.
#pragma once

#include "platform/win32/win32.h"

#include <string>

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
// missing directory is made sticky and world-writable. A directory that other users could
// tamper with (a symlink, or neither sticky+world-writable nor our own) gives
// ERROR_ACCESS_DENIED; a missing one without `create` ERROR_FILE_NOT_FOUND.
DWORD PipeDirectory(bool create, std::string& dir);

// Endpoint files of a name inside the directory.
std::string MarkerPath(const std::string& dir, const std::string& key);
std::string SocketPath(const std::string& dir, const std::string& key, unsigned slot,
                       bool messageType);
// Parses a directory entry "<key>.<slot>.msg" / "<key>.<slot>.byte".
bool ParseSocketEntry(const std::string& entry, const std::string& key, unsigned& slot,
                      bool& messageType);

} // namespace win32_posix
