#include "platform/minnowfal/utf_converter.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodeCase {
    const char* label;
    std::u16string text;
    std::string utf8;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.label;
}

class ToUtf8 : public testing::TestWithParam<EncodeCase> {};

TEST_P(ToUtf8, EncodesEachCharacter) {
    EXPECT_EQ(UTFConverter::ToUtf8(GetParam().text), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8,
    testing::Values(
        EncodeCase{"Empty", u"", ""}, EncodeCase{"Ascii", u"CORP", "CORP"},
        EncodeCase{"EmbeddedNul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        EncodeCase{"TwoBytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
        EncodeCase{"ThreeBytes", u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        EncodeCase{"PairIsOneFourByteSequence", u"\U0001F600", "\xF0\x9F\x98\x80"},
        EncodeCase{"HighestCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        EncodeCase{"LoneHighAtEnd", u"a\xD83D", "a\xEF\xBF\xBD"},
        EncodeCase{"LoneHighBeforeLetter", u"\xD83Dx", "\xEF\xBF\xBDx"},
        EncodeCase{"LoneLow", u"\xDE00", "\xEF\xBF\xBD"},
        EncodeCase{"LowThenHighAreTwoLoneOnes", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EncodeCase{"TwoHighsThenLow", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}),
    contest::ByLabel{});

struct DecodeCase {
    const char* label;
    std::string utf8;
    std::u16string text;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class FromUtf8 : public testing::TestWithParam<DecodeCase> {};

TEST_P(FromUtf8, ReplacesEachIllFormedPartOnce) {
    EXPECT_EQ(UTFConverter::FromUtf8(GetParam().utf8), GetParam().text);
}

TEST_P(FromUtf8, StrictDecodeThrowsExactlyWhenSomethingWasReplaced) {
    const bool illFormed = GetParam().text.find(u'\xFFFD') != std::u16string::npos &&
                           GetParam().utf8.find("\xEF\xBF\xBD") == std::string::npos;
    if (illFormed) {
        EXPECT_THROW(UTFConverter::FromUtf8(GetParam().utf8, true), UTFDataFormatException);
    } else {
        EXPECT_EQ(UTFConverter::FromUtf8(GetParam().utf8, true), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromUtf8,
    testing::Values(DecodeCase{"Ascii", "id=7", u"id=7"},
                    DecodeCase{"TwoBytes", "\xC3\xA9", u"\u00E9"},
                    DecodeCase{"FourBytesBecomePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    DecodeCase{"ReplacementCharacterItself", "\xEF\xBF\xBD", u"\uFFFD"},
                    DecodeCase{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                    DecodeCase{"LeadAtEnd", "a\xC3", u"a\uFFFD"},
                    DecodeCase{"TruncatedThreeByteIsOne", "\xE2\x82z", u"\uFFFDz"},
                    DecodeCase{"LeadFollowedByLead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
                    DecodeCase{"OverlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    DecodeCase{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    DecodeCase{"NeverUsedByte", "\xFF", u"\uFFFD"}),
    contest::ByLabel{});

TEST(UtfRoundTrip, EveryScalarValueSurvivesBothWays) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        std::u16string text;
        if (cp < 0x10000) {
            text.push_back(static_cast<char16_t>(cp));
        } else {
            text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        ASSERT_EQ(UTFConverter::FromUtf8(UTFConverter::ToUtf8(text), true), text)
            << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

} // namespace
