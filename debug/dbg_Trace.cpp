// The trace front ends, the message builder and the log-server gate.
#include "debug/dbg_Trace.h"

#include "debug/dbg_State.h"
#include "debug/logcl_Command.h"
#include "debug/wide_format.h"

#include <cstdint>
#include <ctime>

namespace {

constexpr std::int32_t kGateSkippedCalls = 10;
constexpr DWORD kLogServerRetryMs = 5000;

// The trace library's per-message export: three reserved zeros, source file, line, level and
// the finished message.
using TraceWFunction = int (*)(std::int32_t, std::int32_t, std::int32_t, const char16_t*,
                               std::int32_t, std::int32_t, const char16_t*);

// Appends a NUL-terminated text of at most `limit` characters, dropping what does not fit.
class MessageBuilder {
public:
    explicit MessageBuilder(char16_t* buffer) : buffer_(buffer) {}

    void Append(const char16_t* text, std::size_t limit) {
        for (std::size_t i = 0; i < limit && text[i] != u'\0' && length_ < kLast; ++i) {
            buffer_[length_++] = text[i];
        }
    }

    char16_t* End() const { return buffer_ + length_; }
    std::size_t Room() const { return kDbgMessageChars - length_; }

private:
    static constexpr std::size_t kLast = kDbgMessageChars - 1;
    char16_t* buffer_;
    std::size_t length_ = 0;
};

void HandToTraceLibrary(int level, const char16_t* sourceFile, int line, const char16_t* message) {
    if (g_pfnTraceLibTestSink != nullptr) {
        g_pfnTraceLibTestSink(level, sourceFile, line, message);
    }
    // Readiness names one export while the call goes through another: never call through an
    // address that was not found.
    if (dbg_TraceLibReady() && g_pfnTraceW != nullptr) {
        const auto traceW =
            reinterpret_cast<TraceWFunction>(reinterpret_cast<void (*)()>(g_pfnTraceW));
        traceW(0, 0, 0, sourceFile, line, level, message);
    }
}

} // namespace

bool dbg_TraceLibReady() {
    return g_pfnInitDebugWithIni != nullptr && g_hTraceLib != nullptr && g_pfnTraceW0200 != nullptr;
}

bool dbg_LogServerGate() {
    if (g_bLogServerOn != 0) {
        return true;
    }
    // While the route is off, ten traces go by without even a look at the clock.
    if (g_nGateCalls++ < kGateSkippedCalls) {
        return false;
    }
    g_nGateCalls = 0;
    const DWORD elapsed = GetTickCount() - g_dwLastFailTick; // unsigned: right across the wrap
    if (elapsed <= kLogServerRetryMs) {
        return false;
    }
    g_bLogServerOn = 1;
    return true;
}

void dbg_Emit(int level, const char16_t* sourceFile, int line, const char16_t* format,
              va_list argumentList, bool useLogServer) {
    char16_t message[kDbgMessageChars] = {};
    MessageBuilder builder(message);
    builder.Append(u"[", 1);
    builder.Append(g_szModuleName, kDbgModuleNameChars);
    builder.Append(u"][", 2);
    if (!g_bExeNameReady) {
        dbg_GetExeName(g_szExeName);
        g_bExeNameReady = true;
    }
    builder.Append(g_szExeName, kDbgExeNameChars);
    builder.Append(u"]", 1);
    FormatWide(builder.End(), builder.Room(), format, argumentList);
    message[kDbgMessageChars - 1] = u'\0'; // a longer text is cut here without notice

    if (!useLogServer) {
        HandToTraceLibrary(level, sourceFile, line, message);
        return;
    }
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    if (logcl_LogWrite(now, GetCurrentProcessId(), GetCurrentThreadId(), level, sourceFile, line,
                       message)) {
        g_bLogServerOn = 1;
    } else {
        g_bLogServerOn = 0;
        g_dwLastFailTick = GetTickCount();
    }
}

void dbg_Trace(int level, const char16_t* sourceFile, int line, const char16_t* format, ...) {
    if (!dbg_LogServerGate()) {
        return; // dropped unformatted while the log server is away
    }
    va_list args;
    va_start(args, format);
    dbg_Emit(level, sourceFile, line, format, args, true);
    va_end(args);
}

void dbg_TraceLib(int level, const char16_t* sourceFile, int line, const char16_t* format, ...) {
    if (!dbg_TraceLibReady() && g_pfnTraceLibTestSink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    dbg_Emit(level, sourceFile, line, format, args, false);
    va_end(args);
}
