// Built three ways: complete, without "SD_TraceW", and without the initialisation export.
#include "tests/debug/fake_trace_library.h"

namespace {
FakeTraceLibraryState g_state;
} // namespace

extern "C" {

FakeTraceLibraryState* FakeTraceLibrary_State() {
    return &g_state;
}

#ifndef FAKE_WITHOUT_INIT
int SD_InitDebug_with_Ini_0200(const char* configurationPath, const char* buildDate,
                               const char* buildTime) {
    ++g_state.initCalls;
    g_state.configurationPath = configurationPath;
    g_state.buildDate = buildDate;
    g_state.buildTime = buildTime;
    return 1;
}
#endif

int SD_TraceW_0200(std::int32_t, std::int32_t, std::int32_t, const char16_t*, std::int32_t,
                   std::int32_t, const char16_t*) {
    return 0; // present for the readiness test only
}

#ifndef FAKE_WITHOUT_TRACE_W
int SD_TraceW(std::int32_t a, std::int32_t b, std::int32_t c, const char16_t* sourceFile,
              std::int32_t line, std::int32_t level, const char16_t* message) {
    ++g_state.traceCalls;
    g_state.reserved[0] = a;
    g_state.reserved[1] = b;
    g_state.reserved[2] = c;
    g_state.sourceFile = sourceFile;
    g_state.line = line;
    g_state.level = level;
    g_state.message = message;
    return 1;
}
#endif

} // extern "C"
