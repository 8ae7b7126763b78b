#include "tests/debug/trace_fixture.h"

#include "debug/dbg_Trace.h"
#include "debug/logcl_Command.h"
#include "platform/win32/test_hooks.h"

#include <algorithm>
#include <cstdarg>

void ResetTraceState() {
    std::fill(std::begin(g_szModuleName), std::end(g_szModuleName), u'\0');
    std::fill(std::begin(g_szExeName), std::end(g_szExeName), u'\0');
    g_bExeNameReady = false;
    g_bLogServerOn = 1;
    g_nGateCalls = 0;
    g_dwLastFailTick = 0;
    g_hTraceLib = nullptr;
    g_pfnInitDebugWithIni = nullptr;
    g_pfnTraceW0200 = nullptr;
    g_pfnTraceW = nullptr;
    g_pfnTraceLibTestSink = nullptr;
    g_pfnLoaderTestSink = nullptr;
    g_bNeedStartReported = false;
    win32_test::UseRealTickCount();
    win32_test::UseRealModuleFileName();
}

std::vector<TraceLibReport>& TraceFixture::Reports() {
    static std::vector<TraceLibReport> reports;
    return reports;
}

void TraceFixture::SetUp() {
    ResetTraceState();
    Reports().clear();
    g_pfnTraceLibTestSink = [](int level, const char16_t* sourceFile, int line,
                               const char16_t* message) {
        Reports().push_back({level, sourceFile != nullptr ? sourceFile : u"", line, message});
    };
}

void TraceFixture::TearDown() {
    if (g_hTraceLib != nullptr) {
        dbg_Unload();
    }
    ResetTraceState();
}

std::u16string TraceFixture::EmitMessage(const char16_t* format, ...) {
    const std::size_t before = Reports().size();
    va_list args;
    va_start(args, format);
    dbg_Emit(5, u".\\test", 1, format, args, false);
    va_end(args);
    return Reports().size() == before + 1 ? Reports().back().message : u"<no message>";
}

std::string ToAnsiPage(const std::u16string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    std::string out(static_cast<std::size_t>(
                        WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr,
                                            nullptr)),
                    '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), static_cast<int>(out.size()),
                        nullptr, nullptr);
    return out;
}

std::u16string FromAnsiPage(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    std::u16string out(
        static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0)),
        u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), static_cast<int>(out.size()));
    return out;
}
