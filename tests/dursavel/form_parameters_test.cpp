/*
 * Checks dursavel::ParseFormParameters, which decodes a form-encoded string into name/value
 * Parameters and appends them to a vector. Results are compared as UTF-8 text through AsText. The
 * cases cover the & separator, plus as space, and malformed percent escapes that stay as written.
 * They also cover UTF-8 that is invalid, encodes surrogates or NUL, and comes out as U+FFFD, and
 * they cover skipped empty names and pairs. The size tests feed 64 KiB inputs of ordinary text,
 * separators and bare percents.
 */
#include "platform/dursavel/request.h"

#include "tests/dursavel/parameter_text.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::string>;

struct FormCase {
    const char* label;
    std::string input;
    Texts parameters;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.label;
}

class FormParameters : public testing::TestWithParam<FormCase> {};

// The vector starts empty, so the result holds exactly what this one input produced.
TEST_P(FormParameters, DecodesPairsInOrder) {
    std::vector<dursavel::Parameter> parameters;
    dursavel::ParseFormParameters(GetParam().input, parameters);
    EXPECT_EQ(contest::AsText(parameters), GetParam().parameters);
}

// In BarePercent, "%%41" keeps the first % because "%4" is no escape, then decodes %41 to A.
// EncodedSurrogate gives one replacement character for each of the three bytes ED A0 80.
// InvalidBytes turns a raw C3 followed by "(" into one replacement character and the "(" kept as
// is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormParameters,
    testing::Values(
        FormCase{"Empty", "", {}}, FormCase{"TwoPairs", "a=1&b=2", {"a=1", "b=2"}},
        FormCase{"DuplicatesKeptInOrder", "a=1&a=2", {"a=1", "a=2"}},
        FormCase{"PlusIsSpace", "q=a+b&+=+", {"q=a b", " = "}},
        FormCase{"Escapes", "%41%62=%7e%7E", {"Ab=~~"}},
        FormCase{"EscapedSeparators", "%26=%3D", {"&=="}},
        FormCase{"ValueHoldsLaterEquals", "a==b", {"a==b"}},
        FormCase{"SemicolonIsNoSeparator", "a=1;b=2", {"a=1;b=2"}},
        FormCase{"EscapeCutAtEnd", "a=%4", {"a=%4"}},
        FormCase{"EscapeOfNonHex", "a=%zz&b=%4g", {"a=%zz", "b=%4g"}},
        FormCase{"BarePercent", "a=%&b=%%41", {"a=%", "b=%A"}},
        FormCase{"Utf8Escapes", "%C3%A9t%C3%A9=%E2%82%AC", {"\xC3\xA9t\xC3\xA9=\xE2\x82\xAC"}},
        FormCase{"Utf8Raw", "k=\xC3\xB6", {"k=\xC3\xB6"}},
        FormCase{"BeyondBmp", "e=%F0%9F%98%80", {"e=\xF0\x9F\x98\x80"}},
        FormCase{"TruncatedUtf8", "bad=%C3", {"bad=\xEF\xBF\xBD"}},
        FormCase{"InvalidBytes",
                 "bad=%FF%FE&raw=\xC3(",
                 {"bad=\xEF\xBF\xBD\xEF\xBF\xBD", "raw=\xEF\xBF\xBD("}},
        FormCase{"EncodedSurrogate", "s=%ED%A0%80", {"s=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        FormCase{"NulCannotEndATextEarly", "id%00x=1%00", {"id\xEF\xBF\xBDx=1\xEF\xBF\xBD"}},
        FormCase{"NoEqualsMeansEmptyValue", "flag&x=", {"flag=", "x="}},
        FormCase{"EmptyNamesAreSkipped", "=orphan&a=1&=", {"a=1"}},
        FormCase{"EmptyPairsAreSkipped", "&&a=1&&", {"a=1"}}),
    contest::ByLabel{});

TEST(FormParametersSize, A64KiBQueryStringIsReadWhole) {
    // 64 KiB minus 4, so that with "big=" the input is exactly 64 KiB; the ASCII value widens unit
    // by unit into the expected UTF-16.
    const std::string value(64 * 1024 - 4, 'x');
    std::vector<dursavel::Parameter> parameters;
    dursavel::ParseFormParameters("big=" + value, parameters);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].value, std::u16string(value.begin(), value.end()));
}

TEST(FormParametersSize, A64KiBRunOfSeparatorsOrPercentsIsHandled) {
    std::vector<dursavel::Parameter> parameters;
    // Separators alone give no parameters, so the vector is still empty when the next call appends
    // to it.
    dursavel::ParseFormParameters(std::string(64 * 1024, '&'), parameters);
    EXPECT_TRUE(parameters.empty());
    // None of the percent signs is followed by two hex digits, so every one stays literal.
    dursavel::ParseFormParameters("p=" + std::string(64 * 1024, '%'), parameters);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].value, std::u16string(64 * 1024, u'%'));
}

TEST(FormParametersAppend, KeepsWhatIsAlreadyThere) {
    std::vector<dursavel::Parameter> parameters;
    dursavel::ParseFormParameters("q=1", parameters);
    // The second call appends after q=1 rather than replacing it, so parameters from two sources
    // end up in one vector in call order.
    dursavel::ParseFormParameters("b=2", parameters);
    EXPECT_EQ(contest::AsText(parameters), (Texts{"q=1", "b=2"}));
}

} // namespace
