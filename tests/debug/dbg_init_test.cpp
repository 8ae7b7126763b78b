// dbg_Init: names, the base directory levelsUp above the executable, and the paths it hands
// to the trace-library loader (which never loads in this system).
#include "debug/dbg_Trace.h"
#include "platform/win32/test_hooks.h"
#include "tests/debug/trace_fixture.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

struct LoaderCall {
    std::string configurationPath;
    std::string libraryPath;
    std::string moduleName;
    bool doNotLoad;
};

std::optional<LoaderCall>& LastLoaderCall() {
    static std::optional<LoaderCall> call;
    return call;
}

class DbgInit : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        LastLoaderCall().reset();
        g_pfnLoaderTestSink = [](const char* configurationPath, const char* libraryPath,
                                 const char* moduleNameAnsi, bool doNotLoad) {
            LastLoaderCall() =
                LoaderCall{configurationPath, libraryPath, moduleNameAnsi, doNotLoad};
        };
    }
};

TEST_F(DbgInit, BaseDirectoryIsLevelsUpAboveTheExecutable) {
    struct Case {
        const char* path;
        int levelsUp;
        bool libraryInBaseDir;
        std::optional<std::string> base; // nullopt: dbg_Init fails
    };
    const Case cases[] = {
        {"C:\\A\\B\\C\\prog.exe", 2, false, "C:\\A\\"},
        {"C:\\A\\B\\C\\prog.exe", 0, false, "C:\\A\\B\\C\\"},
        {"C:\\A\\B\\C\\prog.exe", 0, true, "C:\\A\\B\\C\\"},
        {"C:\\A\\B\\C\\prog.exe", 3, true, "C:\\"},
        {"C:\\A\\B\\C\\prog.exe", 4, false, std::nullopt},
        {"C:\\prog.exe", 2, false, std::nullopt}, // directly in the root: one backslash
        {"C:\\prog.exe", 0, false, "C:\\"},
        {"prog.exe", 0, false, std::nullopt},
        {"C:\\A\\prog.exe", -1, false, std::nullopt},
        {nullptr, 0, false, std::nullopt}, // the path cannot be had
    };
    for (const Case& c : cases) {
        const std::string label =
            std::string(c.path ? c.path : "(null)") + " up " + std::to_string(c.levelsUp);
        win32_test::SetModuleFileName(c.path);
        LastLoaderCall().reset();
        const bool result =
            dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", c.levelsUp, u"Pellorin", c.libraryInBaseDir);
        EXPECT_EQ(result, c.base.has_value()) << label;
        if (!c.base) {
            EXPECT_FALSE(LastLoaderCall().has_value()) << label;
            continue;
        }
        ASSERT_TRUE(LastLoaderCall().has_value()) << label;
        EXPECT_EQ(LastLoaderCall()->configurationPath, *c.base + "zamdebug.ini") << label;
        EXPECT_EQ(LastLoaderCall()->libraryPath,
                  c.libraryInBaseDir ? *c.base + "kxdbg20.dll" : "kxdbg20.dll")
            << label;
        EXPECT_EQ(LastLoaderCall()->moduleName, "Pellorin") << label;
        EXPECT_TRUE(LastLoaderCall()->doNotLoad) << label;
    }
}

// Even when dbg_Init fails, the names are set and traces keep working.
TEST_F(DbgInit, FailureStillSetsTheNames) {
    win32_test::SetModuleFileName("C:\\prog.exe");
    EXPECT_FALSE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false));
    EXPECT_EQ(std::u16string(g_szModuleName), u"Pellorin");
    EXPECT_EQ(std::u16string(g_szExeName), u"prog.exe");
    EXPECT_EQ(EmitMessage(u"go"), u"[Pellorin][prog.exe]go");
}

TEST_F(DbgInit, NamesGoThroughTheAnsiCodePage) {
    win32_test::SetModuleFileName("C:\\A\\prog.exe");
    ASSERT_TRUE(dbg_Init(u"z\u00e9.ini", u"k.dll", 0, u"P\u00e9llorin", true));
    ASSERT_TRUE(LastLoaderCall().has_value());
    EXPECT_EQ(LastLoaderCall()->configurationPath, "C:\\A\\" + ToAnsiPage(u"z\u00e9.ini"));
    EXPECT_EQ(LastLoaderCall()->libraryPath, "C:\\A\\k.dll");
    EXPECT_EQ(LastLoaderCall()->moduleName, ToAnsiPage(u"P\u00e9llorin"));
    EXPECT_EQ(std::u16string(g_szModuleName), u"P\u00e9llorin");
}

// A module name whose ANSI form passes 1023 bytes is cut at a whole character, and the prefix
// carries what survives the round trip. How many bytes a character takes is the ANSI code
// page's: UTF-8 here, a single-byte page (with "?" for what it lacks) on many Windows systems.
TEST_F(DbgInit, LongNonAsciiModuleNameIsCutAtWholeCharacters) {
    struct Case {
        const char* name;
        std::u16string character; // one character, as UTF-16
    };
    const Case cases[] = {
        {"accented Latin letters", u"\u00e9"},
        {"characters beyond the basic plane (surrogate pairs)", u"\U0001F600"},
    };
    constexpr std::size_t kCount = 1100;
    for (const Case& c : cases) {
        std::u16string module;
        for (std::size_t i = 0; i < kCount; ++i) {
            module += c.character;
        }
        win32_test::SetModuleFileName("C:\\A\\prog.exe");
        LastLoaderCall().reset();
        ASSERT_TRUE(dbg_Init(u"z.ini", u"k.dll", 0, module.c_str(), false)) << c.name;
        ASSERT_TRUE(LastLoaderCall().has_value()) << c.name;
        // Whole characters only, within 1023 bytes and 1023 UTF-16 units.
        const std::size_t ansiBytes = ToAnsiPage(c.character).size();
        const std::size_t kept =
            std::min({kCount, 1023 / ansiBytes, 1023 / c.character.size()});
        const std::u16string prefix = module.substr(0, kept * c.character.size());
        EXPECT_EQ(LastLoaderCall()->moduleName, ToAnsiPage(prefix)) << c.name;
        // The prefix holds what comes back, up to 1022 UTF-16 units (no case here ends
        // there in the middle of a pair).
        std::u16string back = FromAnsiPage(ToAnsiPage(prefix));
        back.resize(std::min<std::size_t>(back.size(), 1022));
        EXPECT_EQ(std::u16string(g_szModuleName), back) << c.name;
    }
}

TEST_F(DbgInit, PathsBeyond260BytesAreRefused) {
    const std::u16string longName(300, u'i');
    win32_test::SetModuleFileName("C:\\A\\prog.exe");
    // The ini name is cut to 259 bytes; with the base directory it no longer fits.
    EXPECT_FALSE(dbg_Init(longName.c_str(), u"k.dll", 0, u"P", false));
    EXPECT_FALSE(LastLoaderCall().has_value());
    // A library outside the base directory is the name alone, which fits after the cut.
    EXPECT_FALSE(dbg_Init(u"z.ini", longName.c_str(), 0, u"P", true));
    EXPECT_TRUE(dbg_Init(u"z.ini", longName.c_str(), 0, u"P", false));
    ASSERT_TRUE(LastLoaderCall().has_value());
    EXPECT_EQ(LastLoaderCall()->libraryPath, std::string(259, 'i'));
}

TEST_F(DbgInit, NothingIsLoadedSoTheLibraryRouteStaysSilent) {
    win32_test::SetModuleFileName("C:\\A\\B\\C\\prog.exe");
    ASSERT_TRUE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false));
    EXPECT_EQ(g_hTraceLib, nullptr);
    EXPECT_EQ(g_pfnInitDebugWithIni, nullptr);
    EXPECT_FALSE(dbg_TraceLibReady());
    g_pfnTraceLibTestSink = nullptr; // as in production: nobody listens
    dbg_TraceLib(5, u".\\x", 1, u"nowhere %d", 1);
    dbg_Unload();
    EXPECT_TRUE(Reports().empty());
}

} // namespace
