// How a pipe's security attributes translate into endpoint permissions.
#pragma once

#include "platform/win32/win32.h"

namespace win32_posix {

// True when the attributes carry a descriptor with a present, null DACL: every local
// user may connect. Anything else keeps the pipe to the user who created it.
bool OpenToEveryone(const SECURITY_ATTRIBUTES* attributes);

} // namespace win32_posix
