// SIDs written as text, as an administrator names the services' account.
#include "platform/win32/win32.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

namespace {

TEST(StringSids, ReadAsTheSidTheyName) {
    struct Case {
        const char16_t* text;
        DWORD length;
        bool system;
    };
    for (const Case c : {Case{u"S-1-5-18", 12, true}, Case{u"S-1-5-21-1-2-3-1001", 28, false},
                         Case{u"S-1-22-1-4294967295", 16, false}}) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.text, &sid)) << GetLastError();
        EXPECT_TRUE(IsValidSid(sid));
        EXPECT_EQ(GetLengthSid(sid), c.length);
        EXPECT_EQ(IsWellKnownSid(sid, WinLocalSystemSid) != FALSE, c.system);
        PSID again = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.text, &again));
        EXPECT_TRUE(EqualSid(sid, again));
        LocalFree(again);
        LocalFree(sid);
    }
}

TEST(StringSids, DifferentTextsAreDifferentAccounts) {
    PSID a = nullptr;
    PSID b = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-1-2-3-1001", &a));
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-1-2-3-1002", &b));
    EXPECT_FALSE(EqualSid(a, b));
    LocalFree(a);
    LocalFree(b);
}

TEST(StringSids, AnythingElseIsNoSid) {
    for (const char16_t* text : {u"S", u"S-1", u"X-1-5-18", u"S-1-5-x", u"s-1-5-18x"}) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
        PSID sid = nullptr;
        EXPECT_FALSE(ConvertStringSidToSidW(text, &sid));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    }
}

// Not SIDs either: an empty text, a trailing dash, a subauthority beyond 32 bits. Windows
// documents ERROR_INVALID_SID for any text not in SID form; Wine 8 reads these as SIDs.
TEST(StringSids, EmptyCutOrOverflowingIsNoSid) {
    if (const auto wine = testsupport::WineVersion()) {
        GTEST_SKIP() << "Wine " << *wine << " accepts these texts as SIDs";
    }
    for (const char16_t* text : {u"", u"S-1-5-18-", u"S-1-5-99999999999"}) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
        PSID sid = nullptr;
        EXPECT_FALSE(ConvertStringSidToSidW(text, &sid));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    }
}

} // namespace
