// The peers report on standard error themselves: the transport's traces go nowhere, and the
// log server never sends records to itself.
#include "debug/dbg_Trace.h"

bool dbg_Init(const char16_t*, const char16_t*, int, const char16_t*, bool) {
    return true;
}
void dbg_Trace(int, const char16_t*, int, const char16_t*, ...) {}
void dbg_TraceLib(int, const char16_t*, int, const char16_t*, ...) {}
void dbg_Unload() {}
