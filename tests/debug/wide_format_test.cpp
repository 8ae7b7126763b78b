#include "debug/wide_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

namespace {

// Formats into a 64-place buffer guarded on both sides, returning the text and the count.
struct Formatted {
    std::u16string text;
    std::size_t count;
    bool guardsIntact;
};

Formatted Format(std::size_t capacity, const char16_t* format, ...) {
    constexpr char16_t kGuard = u'#';
    std::u16string storage(2 + 64, kGuard);
    va_list args;
    va_start(args, format);
    const std::size_t count = FormatWide(storage.data() + 1, capacity, format, args);
    va_end(args);
    const std::u16string text = capacity == 0 ? u"" : std::u16string(storage.c_str() + 1);
    const std::size_t used = capacity == 0 ? 0 : count + 1;
    const bool intact =
        storage[0] == kGuard && storage.find_first_not_of(kGuard, 1 + used) == std::u16string::npos;
    return {text, count, intact};
}

TEST(FormatWide, Directives) {
    const char16_t* nullText = nullptr;
    struct Case {
        const char* name;
        Formatted got;
        std::u16string expected;
    };
    const Case cases[] = {
        {"plain", Format(64, u"no directive"), u"no directive"},
        {"wide string", Format(64, u"[%s]", u"CORP"), u"[CORP]"},
        {"non-ASCII string", Format(64, u"%s", u"\u00e9\u4e2d"), u"\u00e9\u4e2d"},
        {"null string", Format(64, u"%s!", nullText), u"(null)!"},
        {"signed", Format(64, u"err=%d", -5), u"err=-5"},
        {"signed minimum", Format(64, u"%d", INT_MIN), u"-2147483648"},
        {"unsigned", Format(64, u"%u", 4294967295u), u"4294967295"},
        {"percent", Format(64, u"100%%"), u"100%"},
        {"mixed", Format(64, u"%s=%d/%u", u"n", 7, 8u), u"n=7/8"},
        {"unknown directive kept", Format(64, u"%x %d", 3), u"%x 3"},
        {"width is not ours", Format(64, u"%5d|%d", 9), u"%5d|9"},
        {"lone percent at the end", Format(64, u"50%"), u"50%"},
        {"line feed kept", Format(64, u"dwWait = (%d)\n", 20), u"dwWait = (20)\n"},
        {"empty format", Format(64, u""), u""},
        {"null format", Format(64, nullptr), u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.expected) << c.name;
        EXPECT_EQ(c.got.count, c.expected.size()) << c.name;
        EXPECT_TRUE(c.got.guardsIntact) << c.name;
    }
}

TEST(FormatWide, NeverWritesPastItsRoom) {
    struct Case {
        const char* name;
        Formatted got;
        std::u16string expected;
    };
    const Case cases[] = {
        {"text cut", Format(4, u"abcdef"), u"abc"},
        {"string argument cut", Format(5, u"x%s", u"123456"), u"x123"},
        {"number cut", Format(4, u"%d", -123456), u"-12"},
        {"exact fit", Format(4, u"abc"), u"abc"},
        {"room for the NUL only", Format(1, u"abc"), u""},
        {"no room at all", Format(0, u"abc"), u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.expected) << c.name;
        EXPECT_EQ(c.got.count, c.expected.size()) << c.name;
        EXPECT_TRUE(c.got.guardsIntact) << c.name;
    }
}

// Once the room is full no further argument is read: a directive past the cut never fetches
// (and so never dereferences) its argument.
TEST(FormatWide, ReadsNoArgumentPastTheCut) {
    const char16_t* bogus = reinterpret_cast<const char16_t*>(0x10);
    EXPECT_EQ(Format(3, u"ab%s", bogus).text, u"ab");
}

} // namespace
