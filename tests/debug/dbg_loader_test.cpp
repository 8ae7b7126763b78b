// The trace-library loader, exercised with stand-in libraries: it is never used with loading
// on in this system, but it must never call through an address it did not find.
#include "debug/dbg_Trace.h"
#include "platform/win32/test_hooks.h"
#include "tests/debug/fake_trace_library.h"
#include "tests/debug/trace_fixture.h"

#include <cstring>

namespace {

class DbgLoader : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        win32_test::SetModuleFileName("C:\\A\\prog.exe");
    }

    static FakeTraceLibraryState* LibraryState() {
        const FARPROC proc = GetProcAddress(g_hTraceLib, "FakeTraceLibrary_State");
        if (proc == nullptr) {
            return nullptr;
        }
        const auto get =
            reinterpret_cast<FakeTraceLibraryStateFunction>(reinterpret_cast<void (*)()>(proc));
        return get();
    }
};

TEST_F(DbgLoader, DoNotLoadStoresTheModuleNameOnly) {
    EXPECT_FALSE(dbg_LoadTraceLibrary("C:\\zamdebug.ini", FAKE_TRACE_LIBRARY, "Mod", true));
    EXPECT_EQ(std::u16string(g_szModuleName), u"Mod");
    EXPECT_EQ(g_hTraceLib, nullptr);
    EXPECT_FALSE(dbg_TraceLibReady());
}

TEST_F(DbgLoader, LoadsInitialisesAndTracesThroughTheLibrary) {
    ASSERT_TRUE(dbg_LoadTraceLibrary("C:\\A\\zamdebug.ini", FAKE_TRACE_LIBRARY, "Mod", false));
    ASSERT_NE(g_hTraceLib, nullptr);
    EXPECT_NE(g_pfnInitDebugWithIni, nullptr);
    EXPECT_NE(g_pfnTraceW0200, nullptr);
    EXPECT_NE(g_pfnTraceW, nullptr);
    EXPECT_TRUE(dbg_TraceLibReady());
    FakeTraceLibraryState* state = LibraryState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->initCalls, 1);
    EXPECT_EQ(state->configurationPath, "C:\\A\\zamdebug.ini");
    EXPECT_EQ(state->buildDate.size(), std::strlen("Nov 29 2019"));
    EXPECT_EQ(state->buildTime.size(), std::strlen("00:19:54"));

    g_pfnTraceLibTestSink = nullptr;
    dbg_TraceLib(5, u".\\logcl_Command", 98, u"Initial pipe client failed! err=%d", 5);
    EXPECT_EQ(state->traceCalls, 1);
    EXPECT_EQ(state->reserved[0], 0);
    EXPECT_EQ(state->reserved[1], 0);
    EXPECT_EQ(state->reserved[2], 0);
    EXPECT_EQ(state->sourceFile, u".\\logcl_Command");
    EXPECT_EQ(state->line, 98);
    EXPECT_EQ(state->level, 5);
    EXPECT_EQ(state->message, u"[Mod][prog.exe]Initial pipe client failed! err=5");

    // Unloaded: the route is no longer ready, the export addresses stay.
    dbg_Unload();
    EXPECT_EQ(g_hTraceLib, nullptr);
    EXPECT_NE(g_pfnTraceW, nullptr);
    EXPECT_FALSE(dbg_TraceLibReady());
    dbg_TraceLib(5, u".\\logcl_Command", 98, u"gone");
    dbg_Unload(); // twice is harmless
}

TEST_F(DbgLoader, ReadyWithoutTheCalledExportNeverCallsThroughNull) {
    ASSERT_TRUE(
        dbg_LoadTraceLibrary("C:\\zamdebug.ini", FAKE_TRACE_LIBRARY_NO_TRACE_W, "Mod", false));
    EXPECT_TRUE(dbg_TraceLibReady());
    EXPECT_EQ(g_pfnTraceW, nullptr);
    dbg_TraceLib(5, u".\\x", 1, u"still %s", u"safe");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].message, u"[Mod][prog.exe]still safe");
}

TEST_F(DbgLoader, FailuresLeaveTheRouteNotReady) {
    struct Case {
        const char* name;
        const char* library;
        bool loaded;
    };
    const Case cases[] = {
        {"no initialisation export", FAKE_TRACE_LIBRARY_NO_INIT, true},
        {"no such library", "/nonexistent/kxdbg20.dll", false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(dbg_LoadTraceLibrary("C:\\zamdebug.ini", c.library, "Mod", false)) << c.name;
        EXPECT_EQ(g_hTraceLib != nullptr, c.loaded) << c.name;
        EXPECT_EQ(g_pfnInitDebugWithIni, nullptr) << c.name;
        EXPECT_FALSE(dbg_TraceLibReady()) << c.name;
        dbg_Unload();
    }
}

} // namespace
