// The trace facility: every unit reports progress and failures through dbg_Trace.
// Formats are wide printf-style texts with "%s" (a const char16_t* string), "%d" (a signed
// 32-bit integer) and "%u" (an unsigned 32-bit integer).
#pragma once

// Sets up the facility once per process: module name, executable name, base directory.
bool dbg_Init(const char16_t* iniFileName, const char16_t* libraryFileName, int levelsUp,
              const char16_t* moduleName, bool libraryInBaseDir);

// Log-server route. Never fails towards its caller.
void dbg_Trace(int level, const char16_t* sourceFile, int line, const char16_t* format, ...);

// Trace-library route only; never reaches the log server.
void dbg_TraceLib(int level, const char16_t* sourceFile, int line, const char16_t* format, ...);

// Releases the trace library if one was loaded.
void dbg_Unload();
