// Test-only controls of the platform layer: a clock tests can set, a module path tests can
// choose, and failures tests can inject. Production code never includes this header.
#pragma once

#include "platform/win32/win32.h"

namespace win32_test {

// GetTickCount returns `ticks` (and follows AdvanceTickCount) until UseRealTickCount.
void SetTickCount(DWORD ticks);
void AdvanceTickCount(DWORD milliseconds);
void UseRealTickCount();

// GetModuleFileNameA reports `windowsPath` (for example "C:\\A\\B\\prog.exe"), or fails
// with ERROR_FILE_NOT_FOUND when it is null, until UseRealModuleFileName.
void SetModuleFileName(const char* windowsPath);
void UseRealModuleFileName();

// The next `times` calls of CreateNamedPipeW in this process fail with `error`.
void FailCreateNamedPipe(DWORD error, int times);

// Socket diagnostics count as refused by the kernel while `off`.
void DisableSocketDiagnostics(bool off);

} // namespace win32_test
