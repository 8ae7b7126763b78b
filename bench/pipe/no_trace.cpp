// Traces go nowhere here: the figures are the transport's, not a log server's.
#include "debug/dbg_Trace.h"

bool dbg_Init(const char16_t*, const char16_t*, int, const char16_t*, bool) {
    return true;
}
void dbg_Trace(int, const char16_t*, int, const char16_t*, ...) {}
void dbg_TraceLib(int, const char16_t*, int, const char16_t*, ...) {}
void dbg_Unload() {}
