// The trace facility's process-wide state and internal operations. Included by the
// facility's own sources and by its tests; other units use debug/dbg_Trace.h only.
#pragma once

#include "platform/win32/win32.h"

#include <cstdarg>
#include <cstdint>

inline constexpr int kDbgModuleNameChars = 1024;
inline constexpr int kDbgExeNameChars = 260;
inline constexpr int kDbgMessageChars = 4096;

extern char16_t g_szModuleName[kDbgModuleNameChars];
extern char16_t g_szExeName[kDbgExeNameChars];
extern bool g_bExeNameReady;
extern std::int32_t g_bLogServerOn;
extern std::int32_t g_nGateCalls;
extern DWORD g_dwLastFailTick;
extern HMODULE g_hTraceLib;
extern FARPROC g_pfnInitDebugWithIni;
extern FARPROC g_pfnTraceW0200;
extern FARPROC g_pfnTraceW;

// Builds the message "[module][exe]text" and hands it to the log server (useLogServer) or to
// the trace library.
void dbg_Emit(int level, const char16_t* sourceFile, int line, const char16_t* format,
              va_list argumentList, bool useLogServer);

// Whether the log-server route may be taken now; while it is off, looks at the clock only on
// every 11th call.
bool dbg_LogServerGate();

// Writes the running executable's file name (after the last backslash) into `exeName`.
void dbg_GetExeName(char16_t* exeName);

// Stores the module name; unless doNotLoad, loads the trace library at libraryPath and looks up
// its exports. True only when the library's initialisation export was found and called.
bool dbg_LoadTraceLibrary(const char* configurationPath, const char* libraryPath,
                          const char* moduleNameAnsi, bool doNotLoad);

// Whether the trace-library route can take messages.
bool dbg_TraceLibReady();

// Test seam: when set, every message of the trace-library route (dbg_TraceLib) is also handed
// here, so tests can see the reports that would otherwise go nowhere.
using DbgTraceLibSink = void (*)(int level, const char16_t* sourceFile, int line,
                                 const char16_t* message);
extern DbgTraceLibSink g_pfnTraceLibTestSink;

// Test seam: when set, sees every call of dbg_LoadTraceLibrary with its arguments.
using DbgLoaderSink = void (*)(const char* configurationPath, const char* libraryPath,
                               const char* moduleNameAnsi, bool doNotLoad);
extern DbgLoaderSink g_pfnLoaderTestSink;
