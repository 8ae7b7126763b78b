// UTF-8 conversions with Windows' length conventions and U+FFFD for what cannot be decoded:
// the code page CP_UTF8, the same on every OS. (This layer's ANSI code page is UTF-8 too:
// ansi_code_page_test.cpp; Windows' depends on the machine.)
#include "platform/win32/win32.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The helpers and most tests below convert through this one page, so every expected byte sequence
// here is fixed and does not depend on the machine's ANSI page.
constexpr UINT kPage = CP_UTF8;

// Converts exactly `bytes` (no terminator, so any over-read shows under the sanitizer).
std::u16string ToWide(const std::string& bytes, DWORD flags = 0) {
    // The vector holds exactly the input bytes and no terminator, so a conversion that read past
    // the given length would touch memory outside the allocation.
    const std::vector<char> input(bytes.begin(), bytes.end());
    // The first call passes a null buffer and size 0, so it only measures the number of UTF-16
    // units needed, and that count sizes the output. The four-byte FourByteBecomesPair input
    // measures 2, a surrogate pair.
    const int n = MultiByteToWideChar(kPage, flags, input.data(), static_cast<int>(input.size()),
                                      nullptr, 0);
    std::vector<char16_t> out(static_cast<std::size_t>(n));
    // The second call writes into the buffer. The check that follows requires the measuring and
    // writing paths to agree on the count, so a mismatch fails here instead of silently
    // truncating.
    const int written = MultiByteToWideChar(kPage, flags, input.data(),
                                            static_cast<int>(input.size()), out.data(), n);
    EXPECT_EQ(written, n);
    // The result is built from the vector's range rather than from a pointer, so the embedded NUL
    // of the EmbeddedNul case stays in it.
    return std::u16string(out.begin(), out.end());
}

// Follows the same measure-then-write order in the other direction, again with no terminator. No
// default char and no used-default flag are passed, because BadArgumentsAreRefused shows that
// UTF-8 refuses a default char.
std::string ToNarrow(const std::u16string& text) {
    const std::vector<char16_t> input(text.begin(), text.end());
    const int n = WideCharToMultiByte(kPage, 0, input.data(), static_cast<int>(input.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::vector<char> out(static_cast<std::size_t>(n));
    const int written = WideCharToMultiByte(kPage, 0, input.data(), static_cast<int>(input.size()),
                                            out.data(), n, nullptr, nullptr);
    EXPECT_EQ(written, n);
    return std::string(out.begin(), out.end());
}

// With flags 0, bad input does not fail the call: each ill-formed part becomes U+FFFD in the
// expected wide string.
struct DecodeCase {
    const char* name;
    std::string utf8;
    std::u16string wide;
    // Wine replaces these with fewer U+FFFD than one per maximal ill-formed subpart, the
    // rule Unicode recommends and this layer follows.
    bool wineCountsOtherwise = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ToUtf16) {
    // The test skips only when it runs under Wine and the case is flagged, so Wine still checks
    // every other case.
    if (const auto wine = testsupport::WineVersion(); wine && GetParam().wineCountsOtherwise) {
        GTEST_SKIP() << "Wine " << *wine << " counts the replacement characters differently";
    }
    EXPECT_EQ(ToWide(GetParam().utf8), GetParam().wide);
}

// In TruncatedAtEnd, \x82 is a valid continuation after \xE2, so the two bytes form one ill-formed
// subpart and give one U+FFFD. In Overlong, \xC0 can never start a sequence, so each byte stands
// alone and gives two.
INSTANTIATE_TEST_SUITE_P(
    CodePages, Decode,
    ::testing::Values(DecodeCase{"Ascii", "CORP", u"CORP"},
                      DecodeCase{"TwoByte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                      DecodeCase{"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
                      DecodeCase{"FourByteBecomesPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      DecodeCase{"InvalidByte",
                                 "a\xFF"
                                 "b",
                                 u"a\uFFFDb"},
                      DecodeCase{"LoneContinuation", "\x80", u"\uFFFD"},
                      DecodeCase{"TruncatedAtEnd", "a\xE2\x82", u"a\uFFFD"},
                      DecodeCase{"TruncatedBeforeAscii", "\xE2\x82z", u"\uFFFDz"},
                      DecodeCase{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},
                      DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true}),
    [](const auto& param) { return std::string(param.param.name); });

// The wide input may hold unpaired surrogates, and utf8 is the exact byte sequence expected for
// it.
struct EncodeCase {
    const char* name;
    std::u16string wide;
    std::string utf8;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, ToUtf8) {
    EXPECT_EQ(ToNarrow(GetParam().wide), GetParam().utf8);
}

// Each unpaired surrogate becomes the three-byte form of U+FFFD. SwappedPair puts a low surrogate
// before a high one, so it is two lone surrogates and gives two replacements, not one code point.
INSTANTIATE_TEST_SUITE_P(
    CodePages, Encode,
    ::testing::Values(EncodeCase{"Ascii", u"NODES", "NODES"},
                      EncodeCase{"ThreeByte", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
                      EncodeCase{"PairBecomesFourBytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      EncodeCase{"LoneHigh", u"a\xD83D", "a\xEF\xBF\xBD"},
                      EncodeCase{"LoneLow", u"\xDE00z", "\xEF\xBF\xBDz"},
                      EncodeCase{"SwappedPair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& param) { return std::string(param.param.name); });

// With -1, both the returned count and the written output include the NUL: "abc" gives 4. The '#'
// fill shows that index 3 receives the NUL and index 4 is left untouched.
TEST(CodePages, MinusOneCountsAndWritesTheNul) {
    EXPECT_EQ(MultiByteToWideChar(kPage, 0, "abc", -1, nullptr, 0), 4);
    char16_t wide[8];
    std::fill(std::begin(wide), std::end(wide), u'#');
    EXPECT_EQ(MultiByteToWideChar(kPage, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide, 5), std::u16string(u"abc\0#", 5));

    // U+00E9 takes two UTF-8 bytes, and the NUL adds one, for a count of 3.
    EXPECT_EQ(WideCharToMultiByte(kPage, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(kPage, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), std::string("\xC3\xA9\0", 3));

    // An empty string with -1 is just its NUL.
    EXPECT_EQ(MultiByteToWideChar(kPage, 0, "", -1, nullptr, 0), 1);
}

// "abcd" needs 4 units but only 3 are offered, so the call returns 0. The buffer has exactly 3
// elements, so any write past it would show under the sanitizer. Two U+20AC need 6 bytes against
// the 3 offered.
TEST(CodePages, TooSmallBufferFailsWithoutOverrun) {
    std::vector<char16_t> wide(3, u'#');
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(kPage, 0, "abcd", 4, wide.data(), 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> narrow(3, '#');
    EXPECT_EQ(
        WideCharToMultiByte(kPage, 0, u"\u20AC\u20AC", 2, narrow.data(), 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePages, BadArgumentsAreRefused) {
    char16_t wide[4];
    char narrow[4];
    constexpr UINT kNoSuchPage = 12345;
    struct Call {
        const char* name;
        int result;
        bool checkedUnderWine = true;
    };
    // Every call runs when the array is built, and the loop below only checks the results. Results
    // that Wine does not reproduce carry false and are checked only off Wine.
    const Call calls[] = {
        {"unknown code page", MultiByteToWideChar(kNoSuchPage, 0, "a", 1, wide, 4)},
        {"null input", MultiByteToWideChar(kPage, 0, nullptr, 1, wide, 4)},
        {"zero length", MultiByteToWideChar(kPage, 0, "a", 0, wide, 4)},
        {"null output with size", MultiByteToWideChar(kPage, 0, "a", 1, nullptr, 4)},
        {"negative output size", MultiByteToWideChar(kPage, 0, "a", 1, wide, -1)},
        {"wide: zero length", WideCharToMultiByte(kPage, 0, u"a", 0, narrow, 4, nullptr, nullptr)},
        {"wide: null output",
         WideCharToMultiByte(kPage, 0, u"a", 1, nullptr, 4, nullptr, nullptr)},
        // Windows documents ERROR_INVALID_PARAMETER for it; Wine 8 takes it.
        {"wide: default char for UTF-8",
         WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr), false},
    };
    const bool wine = testsupport::WineVersion().has_value();
    for (const Call& c : calls) {
        if (c.checkedUnderWine || !wine) {
            EXPECT_EQ(c.result, 0) << c.name;
        }
    }
    // The last error is checked for one call only, and it is cleared first so that the value must
    // come from that call.
    SetLastError(0);
    MultiByteToWideChar(kNoSuchPage, 0, "a", 1, wide, 4);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A count below -1 means what -1 means: up to and with the NUL.
TEST(CodePages, AnyNegativeCountReadsUpToTheNul) {
    char16_t wide[8] = {};
    // -2 reads up to and with the NUL, so "abc" counts 4, the same as -1 does.
    EXPECT_EQ(MultiByteToWideChar(kPage, 0, "abc", -2, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    char narrow[8] = {};
    EXPECT_EQ(WideCharToMultiByte(kPage, 0, u"abc", -5, narrow, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(narrow), "abc");
}

TEST(CodePages, StrictFlagsRejectInvalidInput) {
    // With these flags, invalid input fails with 0 and ERROR_NO_UNICODE_TRANSLATION instead of
    // becoming U+FFFD. Valid input such as "ab" still converts and returns 2.
    constexpr DWORD kMbErrInvalidChars = 0x8;
    constexpr DWORD kWcErrInvalidChars = 0x80;
    char16_t wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, kMbErrInvalidChars, "a\xFF", 2, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, kMbErrInvalidChars, "ab", 2, wide, 8), 2);
    char narrow[8];
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, kWcErrInvalidChars, u"\xD800", 1, narrow, 8, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, EveryCodePointRoundTrips) {
    std::u16string all;
    // Every code point below 0x800 is included, which covers all one- and two-byte forms. After
    // that only every 97th is taken, which keeps the string small while still reaching the three-
    // and four-byte forms. The loop starts at 1, so no NUL enters the string.
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
        // Surrogate code points are not scalar values, and the encoder would turn them into
        // U+FFFD, which would break the round trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp < 0x10000) {
            all.push_back(static_cast<char16_t>(cp));
        } else {
            // For example, 0x1F600 - 0x10000 = 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and
            // the low unit is 0xDC00 + 0x200 = 0xDE00, the same units used by LoneHigh and
            // LoneLow.
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    // The string is encoded and then decoded. Equality means no code point was lost or replaced in
    // either direction.
    EXPECT_EQ(ToWide(ToNarrow(all)), all);
}

} // namespace
