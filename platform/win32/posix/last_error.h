// Helpers for the per-thread last-error value.
#pragma once

#include "platform/win32/win32.h"

namespace win32_posix {

// Sets the last error and returns FALSE, for the common "fail with" path.
inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Maps an errno value to the nearest Windows error code.
DWORD ErrorFromErrno(int err);

} // namespace win32_posix
