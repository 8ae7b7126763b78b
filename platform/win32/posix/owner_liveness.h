// Whether a name has a live owner, asked by those who may not open its marker too.
#pragma once

#include "platform/win32/posix/pipe_endpoint.h"

#include <string>

namespace win32_posix {

// After nothing was connectable: ERROR_PIPE_BUSY for a live owner; ERROR_FILE_NOT_FOUND for
// none, and what a dead owner left is removed. `settings` receives the recorded ones.
DWORD OwnerState(const std::string& dir, const std::string& key, PipeSettings* settings);

// A name of another account that this process was served by a moment ago: its owner counts as
// alive for a while without a look at the kernel's lock table.
void NoteServed(const std::string& markerPath);

} // namespace win32_posix
