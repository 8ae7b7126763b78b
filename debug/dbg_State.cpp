// The facility's process-wide state, with its start values. One thread uses it; nothing is
// locked.
#include "debug/dbg_State.h"

char16_t g_szModuleName[kDbgModuleNameChars] = {};
char16_t g_szExeName[kDbgExeNameChars] = {};
bool g_bExeNameReady = false;
// The route starts on without any test of the log server: the first trace finds out.
std::int32_t g_bLogServerOn = 1;
std::int32_t g_nGateCalls = 0;
DWORD g_dwLastFailTick = 0;
HMODULE g_hTraceLib = nullptr;
FARPROC g_pfnInitDebugWithIni = nullptr;
FARPROC g_pfnTraceW0200 = nullptr;
FARPROC g_pfnTraceW = nullptr;
DbgTraceLibSink g_pfnTraceLibTestSink = nullptr;
DbgLoaderSink g_pfnLoaderTestSink = nullptr;
