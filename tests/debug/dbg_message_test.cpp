// The message each trace builds: "[module][exe]text", at most 4095 characters.
#include "debug/dbg_Trace.h"
#include "platform/win32/test_hooks.h"
#include "tests/debug/trace_fixture.h"

#include <optional>
#include <string>

namespace {

class DbgMessage : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        win32_test::SetModuleFileName("C:\\A\\B\\C\\prog.exe");
    }
};

TEST_F(DbgMessage, PrefixNamesModuleAndExecutable) {
    ASSERT_TRUE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false));
    EXPECT_EQ(EmitMessage(u"Pellorin"), u"[Pellorin][prog.exe]Pellorin");
    EXPECT_EQ(EmitMessage(u"err=%d in %s", 231, u"Initial"),
              u"[Pellorin][prog.exe]err=231 in Initial");
}

TEST_F(DbgMessage, NullModuleNameLeavesTheFirstBracketsEmpty) {
    ASSERT_TRUE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, nullptr, false));
    EXPECT_EQ(EmitMessage(u"x"), u"[][prog.exe]x");
}

TEST_F(DbgMessage, TraceBeforeInitFetchesTheExecutableNameItself) {
    ASSERT_FALSE(g_bExeNameReady);
    EXPECT_EQ(EmitMessage(u"early"), u"[][prog.exe]early");
    EXPECT_TRUE(g_bExeNameReady);
    // Fetched once: a later change of the path no longer shows.
    win32_test::SetModuleFileName("C:\\other.exe");
    EXPECT_EQ(EmitMessage(u"later"), u"[][prog.exe]later");
}

TEST_F(DbgMessage, ExecutableNameWithoutPathOrUnavailable) {
    struct Case {
        std::optional<std::string> path;
        std::u16string expected;
    };
    const Case cases[] = {
        {"prog.exe", u"[][prog.exe]t"}, // no backslash: the whole path is the name
        {"C:\\dir\\", u"[][]t"},        // nothing after the last backslash
        {std::nullopt, u"[][]t"},       // the path cannot be had
        {"C:\\d\\" + ToAnsiPage(u"\u00e9t\u00e9.exe"), u"[][\u00e9t\u00e9.exe]t"}, // ANSI text
    };
    for (const Case& c : cases) {
        win32_test::SetModuleFileName(c.path ? c.path->c_str() : nullptr);
        g_bExeNameReady = false;
        EXPECT_EQ(EmitMessage(u"t"), c.expected) << c.path.value_or("(null)");
    }
}

TEST_F(DbgMessage, LongTextIsCutToAMessageOf4095Characters) {
    ASSERT_TRUE(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false));
    const std::u16string prefix = u"[Pellorin][prog.exe]";
    const std::size_t room = 4095 - prefix.size();
    std::u16string text;
    for (std::size_t i = 0; i < 5000; ++i) {
        text += static_cast<char16_t>(u'a' + i % 26);
    }
    struct Case {
        std::size_t textLength;
        std::size_t kept;
    };
    const Case cases[] = {{5000, room}, {room + 1, room}, {room, room}, {room - 1, room - 1}};
    for (const Case& c : cases) {
        const std::u16string part = text.substr(0, c.textLength);
        const std::u16string message = EmitMessage(u"%s", part.c_str());
        EXPECT_EQ(message, prefix + text.substr(0, c.kept)) << c.textLength;
        EXPECT_LE(message.size(), 4095u);
    }
}

// "[mm…m][EXE]": appended piece by piece, since GCC 12 at -O3 takes `u"[" + std::u16string`
// for a copy past the end of the object.
std::u16string NamesPrefix(std::size_t moduleChars, const std::u16string& exe) {
    std::u16string prefix(1, u'[');
    prefix.append(moduleChars, u'm');
    prefix.append(u"][").append(exe).push_back(u']');
    return prefix;
}

// Oversized names are cut to their buffers, and the message still never passes 4095.
TEST_F(DbgMessage, OversizedNamesAreCut) {
    const std::u16string module(1500, u'm');
    struct Case {
        std::string path;
        bool initResult;
        std::u16string expectedPrefix;
    };
    const Case cases[] = {
        // Through the loader's ANSI round trip the name keeps at most 1022 characters.
        {"C:\\prog.exe", true, NamesPrefix(1022, u"prog.exe")},
        // A path too long for 260 bytes: dbg_Init stops early with the name cut to 1023 and
        // no executable name.
        {std::string("C:\\").append(300, 'e'), false, NamesPrefix(1023, u"")},
    };
    for (const Case& c : cases) {
        win32_test::SetModuleFileName(c.path.c_str());
        g_bExeNameReady = false;
        EXPECT_EQ(dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 0, module.c_str(), false),
                  c.initResult);
        const std::u16string message = EmitMessage(u"%s", std::u16string(5000, u't').c_str());
        ASSERT_EQ(message.size(), 4095u);
        EXPECT_EQ(message.substr(0, c.expectedPrefix.size()), c.expectedPrefix);
        EXPECT_EQ(message.substr(c.expectedPrefix.size()),
                  std::u16string(4095 - c.expectedPrefix.size(), u't'));
    }
}

} // namespace
