/*
 * Checks StyledWriter's output character for character. The cases cover scalar roots, the choice
 * between a one-line array and one element per line, and object members indented by three spaces
 * per level. Each case builds its Value through a std::function and compares the whole text, final
 * newline included. The last two tests check that a writer carries nothing from one write to the
 * next and that it works through the Writer base.
 */
#include "json/styled_writer.h"
#include "json/value.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Json::Value;
using Json::ValueKind;

// Appends count copies of element.
Value arrayOf(int count, const Value& element) {
    Value array(ValueKind::Array);
    for (int i = 0; i < count; ++i)
        array.append(element);
    return array;
}

std::u16string repeated(int count, const std::u16string& text) {
    std::u16string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A string element whose quoted form is `width` code units wide.
Value textOfWidth(int width) {
    // The width includes the two quotes: textOfWidth(69) holds 67 x's.
    return Value(std::u16string(static_cast<std::size_t>(width - 2), u'x').c_str());
}

struct LayoutCase {
    const char* name;
    // A function rather than a Value, so that every run builds a fresh tree.
    std::function<Value()> build;
    std::u16string expected;
};

PELLORIN_PRINT_CASE_AS_NAME(LayoutCase)

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MatchesCharacterForCharacter) {
    Json::StyledWriter writer;
    EXPECT_EQ(writer.write(GetParam().build()), GetParam().expected);
}

// Names each case after its name field.
std::string caseName(const testing::TestParamInfo<LayoutCase>& info) {
    return info.param.name;
}

// These show that unsigned max prints in full, 0.1 prints as 0.10, a tab is escaped as \t, and a
// String kind with no text prints as "".
INSTANTIATE_TEST_SUITE_P(
    ScalarRoots, Layout,
    testing::Values(LayoutCase{"Int", [] { return Value(5); }, u"5\n"},
                    LayoutCase{"Null", [] { return Value(); }, u"null\n"},
                    LayoutCase{"UInt", [] { return Value(4294967295u); }, u"4294967295\n"},
                    LayoutCase{"Real", [] { return Value(0.1); }, u"0.10\n"},
                    LayoutCase{"Bool", [] { return Value(false); }, u"false\n"},
                    LayoutCase{"String", [] { return Value(u"a\tb"); }, u"\"a\\tb\"\n"},
                    LayoutCase{"StringWithoutText", [] { return Value(ValueKind::String); },
                               u"\"\"\n"},
                    LayoutCase{"EmptyArray", [] { return Value(ValueKind::Array); }, u"[]\n"},
                    LayoutCase{"EmptyObject", [] { return Value(ValueKind::Object); }, u"{}\n"}),
    caseName);

// One line while 3 x n < 74 and the one-line form stays below 74 code units.
INSTANTIATE_TEST_SUITE_P(
    LineDecision, Layout,
    testing::Values(
        LayoutCase{"TwentyThreeDigitsFitAt71", [] { return arrayOf(23, Value(1)); },
                   u"[ 1" + repeated(22, u", 1") + u" ]\n"},
        LayoutCase{"TwentyFourDigitsReach74", [] { return arrayOf(24, Value(1)); },
                   u"[\n" + repeated(23, u"   1,\n") + u"   1\n]\n"},
        LayoutCase{"TwentyFiveNullsAlwaysSplit", [] { return arrayOf(25, Value()); },
                   u"[\n" + repeated(24, u"   null,\n") + u"   null\n]\n"},
        LayoutCase{"TwentyFiveEmptyArraysAlwaysSplit",
                   [] { return arrayOf(25, Value(ValueKind::Array)); },
                   u"[\n" + repeated(24, u"   [],\n") + u"   []\n]\n"},
        LayoutCase{"OneTextAt73", [] { return arrayOf(1, textOfWidth(69)); },
                   u"[ \"" + std::u16string(67, u'x') + u"\" ]\n"},
        LayoutCase{"OneTextAt74", [] { return arrayOf(1, textOfWidth(70)); },
                   u"[\n   \"" + std::u16string(68, u'x') + u"\"\n]\n"},
        LayoutCase{"TwoTextsAt73",
                   [] {
                       // The one-line form must stay below 74 units: "[ " + 40 + ", " + 27 + " ]"
                       // is 73 and fits. Likewise 23 ones take 3 + 22 × 3 + 2 = 71 and fit, while
                       // 24 ones reach 74 and split. 25 nulls split whatever their width, because
                       // 3 × 25 = 75 is not below 74.
                       Value a = arrayOf(1, textOfWidth(40));
                       a.append(textOfWidth(27));
                       return a;
                   },
                   u"[ \"" + std::u16string(38, u'x') + u"\", \"" + std::u16string(25, u'x') +
                       u"\" ]\n"},
        LayoutCase{"TwoTextsAt74",
                   [] {
                       // With 28 instead of 27 the total is 2 + 40 + 2 + 28 + 2 = 74, which is no
                       // longer below 74, so the array splits.
                       Value a = arrayOf(1, textOfWidth(40));
                       a.append(textOfWidth(28));
                       return a;
                   },
                   u"[\n   \"" + std::u16string(38, u'x') + u"\",\n   \"" +
                       std::u16string(26, u'x') + u"\"\n]\n"},
        // Width counts UTF-16 code units: a surrogate pair is two.
        LayoutCase{
            "SurrogatePairsCountTwice",
            [] {
                // Here 34 x's plus 17 pairs make 68 units; adding the quotes and "[ " and " ]"
                // gives 74, so the array splits. Counting code points would give 57, which would
                // fit.
                return arrayOf(
                    1, Value((std::u16string(34, u'x') + repeated(17, u"\U0001F600")).c_str()));
            },
            u"[\n   \"" + std::u16string(34, u'x') + repeated(17, u"\U0001F600") + u"\"\n]\n"},
        LayoutCase{"EmptyContainersStayOnTheLine",
                   [] {
                       // Empty containers count like scalars and stay on the line.
                       Value a(ValueKind::Array);
                       a.append(Value(ValueKind::Array));
                       a.append(Value(ValueKind::Object));
                       return a;
                   },
                   u"[ [], {} ]\n"},
        LayoutCase{"NonEmptyArrayElementSplits", [] { return arrayOf(1, arrayOf(1, Value(1))); },
                   u"[\n   [ 1 ]\n]\n"},
        LayoutCase{"NonEmptyObjectElementSplitsAfterScalars",
                   [] {
                       // A non-empty object element forces one element per line, even for the
                       // scalars before and after it.
                       Value object;
                       object[u"a"] = Value(1);
                       Value a = arrayOf(1, Value(2));
                       a.append(object);
                       a.append(Value(3));
                       return a;
                   },
                   u"[\n   2,\n   {\n      \"a\" : 1\n   },\n   3\n]\n"},
        LayoutCase{"GapsAreNull",
                   [] {
                       // Storing index 2 into a default Value makes it an array of three, with the
                       // two gaps printed as null.
                       Value a;
                       a[2u] = Value(5);
                       return a;
                   },
                   u"[ null, null, 5 ]\n"},
        LayoutCase{"GapsAreNullOnePerLine",
                   [] {
                       // The non-empty inner array forces the outer array to split, so the gap's
                       // null also gets a line of its own; the inner [ 1 ] stays on one line.
                       Value a;
                       a[1u] = arrayOf(1, Value(1));
                       return a;
                   },
                   u"[\n   null,\n   [ 1 ]\n]\n"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Members, Layout,
    testing::Values(
        LayoutCase{"ScalarsAndEmptyContainers",
                   [] {
                       // Stored c, b, a but printed a, b, c: members come out in key order.
                       Value o;
                       o[u"c"] = Value(ValueKind::Object);
                       o[u"b"] = Value(ValueKind::Array);
                       o[u"a"] = Value(1);
                       return o;
                   },
                   u"{\n   \"a\" : 1,\n   \"b\" : [],\n   \"c\" : {}\n}\n"},
        LayoutCase{"OneLineArrayOnTheMemberLine",
                   [] {
                       Value o;
                       // Appending to the new null member makes it an array; the three short
                       // elements stay on the member line after " : ".
                       o[u"a"].append(Value(1));
                       o[u"a"].append(Value(2));
                       o[u"a"].append(Value(3));
                       return o;
                   },
                   u"{\n   \"a\" : [ 1, 2, 3 ]\n}\n"},
        LayoutCase{"LongArrayUnderAMember",
                   [] {
                       Value o;
                       // 24 ones reach 74 and split under a member as well; the elements sit at
                       // six spaces and the closing bracket at three.
                       o[u"a"] = arrayOf(24, Value(1));
                       return o;
                   },
                   u"{\n   \"a\" : [\n" + repeated(23, u"      1,\n") + u"      1\n   ]\n}\n"},
        LayoutCase{"NestedObjects",
                   [] {
                       Value o;
                       // The chained operator[] creates each missing level as an object.
                       o[u"a"][u"b"][u"c"] = Value(u"d");
                       return o;
                   },
                   u"{\n   \"a\" : {\n      \"b\" : {\n         \"c\" : \"d\"\n      }\n   }\n}\n"},
        LayoutCase{"NullMember",
                   [] {
                       Value o;
                       // A lookup on its own stores a null member.
                       o[u"n"];
                       return o;
                   },
                   u"{\n   \"n\" : null\n}\n"},
        LayoutCase{"EscapedNames",
                   [] {
                       Value o;
                       o[u"a\"b\u0002"] = Value(1);
                       return o;
                   },
                   u"{\n   \"a\\\"b\\u0002\" : 1\n}\n"},
        LayoutCase{"AllKindsOnOneLine",
                   [] {
                       Value o;
                       // a refers to the member inside o, so the appends below change o itself.
                       Value& a = o[u"k"];
                       a.append(Value());
                       a.append(Value(-1));
                       a.append(Value(2u));
                       // 1.0 keeps its decimal point, while 2u prints as a plain 2.
                       a.append(Value(1.0));
                       a.append(Value(u"/"));
                       a.append(Value(true));
                       return o;
                   },
                   u"{\n   \"k\" : [ null, -1, 2, 1.0, \"/\", true ]\n}\n"},
        LayoutCase{"ArraysOfArraysOnePerLine",
                   [] {
                       Value a(ValueKind::Array);
                       a.append(arrayOf(1, Value(1)));
                       // The one-element inner array fits on one line; the 25-element one splits
                       // and is indented a further level.
                       a.append(arrayOf(25, Value(2)));
                       return a;
                   },
                   u"[\n   [ 1 ],\n   [\n" + repeated(24, u"      2,\n") + u"      2\n   ]\n]\n"}),
    caseName);

TEST(StyledWriter, EachWriteStartsClean) {
    Value wide;
    // 30 elements push wide past the line limit. Writing small in between must not change the next
    // result, and a fresh writer must give the same text.
    wide[u"a"] = arrayOf(30, Value(1));
    Value small(ValueKind::Array);
    small.append(Value(7));

    Json::StyledWriter writer;
    const std::u16string first = writer.write(wide);
    EXPECT_EQ(writer.write(small), u"[ 7 ]\n");
    EXPECT_EQ(writer.write(wide), first);
    EXPECT_EQ(Json::StyledWriter().write(wide), first);
}

TEST(StyledWriter, WorksThroughTheWriterInterface) {
    const auto writer = std::make_unique<Json::StyledWriter>();
    Json::Writer& base = *writer;
    // write is called through a Writer reference and must give the same text as StyledWriter
    // itself.
    EXPECT_EQ(base.write(Value(5)), u"5\n");
}

} // namespace
