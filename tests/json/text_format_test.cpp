/*
 * Checks that Json's integer, unsigned, boolean, real and quoting formatters produce exact UTF-16
 * text. Each FormatCase pairs a deferred formatter call with its expected output. The single
 * parameterized test runs that call and compares the two strings. The real and quoted helpers wrap
 * a number or a text into such a case, and the three instantiations cover integers with booleans,
 * then reals, then quoted texts.
 */
#include "json/text_format.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

// format is only called inside the test body, after instantiation, and expected is the exact text
// it must return.
struct FormatCase {
    const char* name;
    std::function<std::u16string()> format;
    std::u16string expected;
};

PELLORIN_PRINT_CASE_AS_NAME(FormatCase)

class TextFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(TextFormat, WritesTheExpectedText) {
    EXPECT_EQ(GetParam().format(), GetParam().expected);
}

FormatCase real(const char* name, double value, const char16_t* expected) {
    return {name, [value] { return Json::formatReal(value); }, expected};
}

// The pointer is captured, not the characters; every caller passes a literal or nullptr, so it is
// still valid when the test later runs the lambda.
FormatCase quoted(const char* name, const char16_t* text, const char16_t* expected) {
    return {name, [text] { return Json::quoteText(text); }, expected};
}

INSTANTIATE_TEST_SUITE_P(
    Integers, TextFormat,
    testing::Values(FormatCase{"IntZero", [] { return Json::formatInt(0); }, u"0"},
                    FormatCase{"IntOne", [] { return Json::formatInt(1); }, u"1"},
                    FormatCase{"IntMinusOne", [] { return Json::formatInt(-1); }, u"-1"},
                    FormatCase{"IntTen", [] { return Json::formatInt(10); }, u"10"},
                    FormatCase{"IntMax", [] { return Json::formatInt(INT32_MAX); }, u"2147483647"},
                    FormatCase{"IntMin", [] { return Json::formatInt(INT32_MIN); }, u"-2147483648"},
                    FormatCase{"UIntZero", [] { return Json::formatUInt(0u); }, u"0"},
                    FormatCase{"UIntMax", [] { return Json::formatUInt(UINT32_MAX); },
                               u"4294967295"},
                    FormatCase{"True", [] { return Json::formatBool(true); }, u"true"},
                    FormatCase{"False", [] { return Json::formatBool(false); }, u"false"}),
    pellorin_test::caseName<FormatCase>);

// These expectations fix the real layout. Whole numbers gain ".0" and shorter fractions gain one
// trailing zero (1.5 gives "1.50"). A fraction that fills sixteen significant digits gains none,
// and a sixteen-digit whole number ends in a bare point. Exponents show sixteen significant digits
// and at least two exponent digits. The negated smallest normal double gives the longest text, 23
// characters.
INSTANTIATE_TEST_SUITE_P(
    Reals, TextFormat,
    testing::Values(real("One", 1.0, u"1.0"), real("OneAndAHalf", 1.5, u"1.50"),
                    real("OneTenth", 0.1, u"0.10"), real("Hundred", 100.0, u"100.0"),
                    real("Zero", 0.0, u"0.0"), real("MinusTwoAndAHalf", -2.5, u"-2.50"),
                    real("InnerZeroKept", 1.05, u"1.050"),
                    real("TrailingDigitNotZero", 1.0 / 3.0, u"0.3333333333333333"),
                    real("SixteenDigits", 1234567890123456.0, u"1234567890123456."),
                    real("ExponentEndingInZero", 1e20, u"1.000000000000000e+20"),
                    real("ExponentEndingInOne", 1e21, u"1.000000000000000e+21"),
                    real("NegativeExponent", 1e-7, u"1.000000000000000e-07"),
                    real("ThreeDigitExponent", 1e100, u"1.000000000000000e+100"),
                    real("LongestText", -std::numeric_limits<double>::min(),
                         u"-2.225073858507201e-308")),
    pellorin_test::caseName<FormatCase>);

// Every result is wrapped in double quotes, and a null pointer quotes like an empty text. Only the
// seven characters of AllSeven get two-character escapes; space, slash, DEL and non-ASCII
// characters, including a surrogate pair, pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Quotes, TextFormat,
    testing::Values(
        quoted("Empty", u"", u"\"\""), quoted("NullText", nullptr, u"\"\""),
        quoted("Plain", u"CORP", u"\"CORP\""), quoted("DoubleQuote", u"a\"b", u"\"a\\\"b\""),
        quoted("Backslash", u"a\\b", u"\"a\\\\b\""), quoted("Backspace", u"\b", u"\"\\b\""),
        quoted("FormFeed", u"\f", u"\"\\f\""), quoted("LineFeed", u"\n", u"\"\\n\""),
        quoted("CarriageReturn", u"\r", u"\"\\r\""), quoted("Tab", u"\t", u"\"\\t\""),
        quoted("AllSeven", u"\"\\\b\f\n\r\t", u"\"\\\"\\\\\\b\\f\\n\\r\\t\""),
        // Other control characters get six-character escapes.
        quoted("U0001", u"\u0001", u"\"\\u0001\""),
        quoted("VerticalTab", u"x\u000by", u"\"x\\u000by\""),
        quoted("U001F", u"\u001f", u"\"\\u001f\""), quoted("U001A", u"\u001a", u"\"\\u001a\""),
        quoted("ControlsAmongShortEscapes", u"\u0007\t\u000e", u"\"\\u0007\\t\\u000e\""),
        quoted("SpaceUnchanged", u" ", u"\" \""), quoted("SlashUnchanged", u"a/b", u"\"a/b\""),
        quoted("DeleteUnchanged", u"\u007f", u"\"\u007f\""),
        quoted("NonAsciiUnchanged", u"\u00e9\u4e2d\U0001F600", u"\"\u00e9\u4e2d\U0001F600\""),
        quoted("MixedWithPlainText", u"C:\\dom\"1\"\n", u"\"C:\\\\dom\\\"1\\\"\\n\"")),
    pellorin_test::caseName<FormatCase>);

} // namespace
